#include "profiles/TRegistryHelper.h"

#include <algorithm>

#include "base/Error.h"
#include "base/Utf.h"

namespace velmora {

bool TRegistryHelper::ReadMultiString(std::u16string_view name, std::vector<std::u16string>& list) {
    const auto info = m_key.QueryValue(name);
    if (!info || info->size == 0) return false;
    // Raw reads are refused for the types the registry class maps to text or
    // numbers, as the class library does.
    if (info->type == platform::RegString || info->type == platform::RegExpandString ||
        info->type == platform::RegDword)
        throw Error(u"Invalid data type for '" + std::u16string(name) + u"'");
    const auto data = m_key.ReadValue(name);
    if (!data || data->empty()) return false;

    const std::size_t units = std::min<std::size_t>(info->size, data->size()) / 2;
    const std::uint8_t* p = data->data();
    auto unit = [p](std::size_t i) { return static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)); };
    // Each run of non-NUL units that a NUL ends is one string.
    std::size_t start = 0;
    for (std::size_t i = 0; i < units; ++i) {
        if (unit(i) != 0) continue;
        if (i > start)
            list.push_back(
                Utf16LeToU16(std::string_view(reinterpret_cast<const char*>(p) + 2 * start, 2 * (i - start))));
        start = i + 1;
    }
    return true;
}

bool TRegistryHelper::WriteMultiString(std::u16string_view name, const std::vector<std::u16string>& list) {
    const std::vector<std::uint8_t> data = MultiStringBytes(list);
    return m_key.WriteValue(name, platform::RegMultiString, data.data(), data.size());
}

std::vector<std::uint8_t> TRegistryHelper::MultiStringBytes(const std::vector<std::u16string>& list) {
    std::size_t units = 1;
    for (const auto& item : list) units += item.size() + 1;
    std::vector<std::uint8_t> data;
    data.reserve(units * 2);
    for (const auto& item : list) {
        for (char16_t c : item) {
            data.push_back(static_cast<std::uint8_t>(c & 0xFF));
            data.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

} // namespace velmora
