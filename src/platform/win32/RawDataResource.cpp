#include "platform/RawDataResource.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/win32/WinText.h"

namespace velmora::platform {

namespace {

std::u16string UpperAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

// Blocks registered in code; the build uses RCDATA resources on Windows, so
// this is only a fallback for programs that register blocks themselves.
struct Registered {
    std::mutex lock;
    std::map<std::u16string, std::string_view> blocks;
};

Registered& TheRegistered() {
    static Registered registered;
    return registered;
}

} // namespace

std::optional<std::string_view> FindRawDataResource(std::u16string_view name) {
    if (name.empty())
        return std::nullopt;
    const std::wstring wname = win32::Wide(name);
    if (HRSRC info = FindResourceW(nullptr, wname.c_str(), RT_RCDATA)) {
        const DWORD size = SizeofResource(nullptr, info);
        HGLOBAL loaded = LoadResource(nullptr, info);
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (data)
            return std::string_view(static_cast<const char*>(data), size);
    }
    Registered& r = TheRegistered();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.blocks.find(UpperAscii(name));
    if (it == r.blocks.end())
        return std::nullopt;
    return it->second;
}

namespace detail {
void RegisterRawData(std::u16string_view name, const unsigned char* data, std::size_t size) {
    Registered& r = TheRegistered();
    std::lock_guard<std::mutex> guard(r.lock);
    r.blocks[UpperAscii(name)] = std::string_view(reinterpret_cast<const char*>(data), size);
}
} // namespace detail

} // namespace velmora::platform
