#include "profiles/TRegistryHelper.h"

#include <algorithm>
#include <cstring>

#include "base/Error.h"
#include "base/Utf.h"

namespace velmora {

namespace {

// Calls f(first unit, unit count) for every string of the raw data, in
// order: every NUL ends a string, empty ones are skipped, a last one without
// its NUL is dropped.
template <typename F>
void KazdyNapis(std::span<const std::uint8_t> data, F f) {
    const std::size_t units = data.size() / 2;
    const std::uint8_t* p = data.data();
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < units) {
        // Profile texts are long and NULs rare: four units at a time are
        // passed over while none of them is NUL (the classic test for a
        // zero lane in a word; the lanes are the units in either byte order).
        if (units - i >= 4) {
            std::uint64_t word;
            std::memcpy(&word, p + 2 * i, 8);
            if (((word - 0x0001000100010001u) & ~word & 0x8000800080008000u) == 0) {
                i += 4;
                continue;
            }
        }
        for (const std::size_t end = std::min(i + 4, units); i < end; ++i) {
            if (p[2 * i] != 0 || p[2 * i + 1] != 0) continue;
            if (i > start) f(start, i - start);
            start = i + 1;
        }
    }
}

// The bytes of `n` units from unit `od` on.
std::string_view Bajty(std::span<const std::uint8_t> data, std::size_t od, std::size_t n) {
    return {reinterpret_cast<const char*>(data.data()) + 2 * od, 2 * n};
}

// Raw reads are refused for the types the registry class maps to text or
// numbers, as the class library does.
void SprawdzTyp(const platform::RegValueInfo& info, std::u16string_view name) {
    if (info.type == platform::RegString || info.type == platform::RegExpandString || info.type == platform::RegDword)
        throw Error(u"Invalid data type for '" + std::u16string(name) + u"'");
}

} // namespace

std::optional<std::vector<std::uint8_t>> TRegistryHelper::ReadRaw(std::u16string_view name) {
    const auto info = m_key.QueryValue(name);
    if (!info || info->size == 0) return std::nullopt;
    SprawdzTyp(*info, name);
    auto data = m_key.ReadValue(name);
    if (!data || data->empty()) return std::nullopt;
    // The size the value reported bounds what is read.
    if (data->size() > info->size) data->resize(info->size);
    return data;
}

bool TRegistryHelper::UseRaw(std::u16string_view name, const std::function<void(std::span<const std::uint8_t>)>& use) {
    const auto info = m_key.QueryValue(name);
    if (!info || info->size == 0) return false;
    SprawdzTyp(*info, name);
    bool used = false;
    m_key.UseValue(name, [&](std::span<const std::uint8_t> data) {
        if (data.empty()) return;
        used = true;
        use(data.first(std::min<std::size_t>(data.size(), info->size)));
    });
    return used;
}

bool TRegistryHelper::ReadMultiString(std::u16string_view name, std::vector<std::u16string>& list) {
    const auto data = ReadRaw(name);
    if (!data) return false;
    KazdyNapis(*data, [&](std::size_t od, std::size_t n) {
        std::u16string napis;
        AppendUtf16LeAsUtf16(napis, Bajty(*data, od, n));
        list.push_back(std::move(napis));
    });
    return true;
}

bool TRegistryHelper::ReadMultiStringJoined(std::u16string_view name, std::u16string_view separator,
                                            std::u16string& tekst, std::vector<Miejsce>& miejsca) {
    return UseRaw(name, [&](std::span<const std::uint8_t> data) {
        std::size_t dlugosc = tekst.size();
        KazdyNapis(data, [&](std::size_t, std::size_t n) { dlugosc += n + separator.size(); });
        tekst.reserve(dlugosc);
        KazdyNapis(data, [&](std::size_t od, std::size_t n) {
            miejsca.push_back({tekst.size(), n});
            AppendUtf16LeAsUtf16(tekst, Bajty(data, od, n));
            tekst += separator;
        });
    });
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
