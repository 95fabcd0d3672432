#include "platform/RawDataResource.h"

#include <map>
#include <mutex>
#include <string>

// Blocks registered in code: linked-in arrays away from Windows, and on
// every system the stand-ins that test programs register themselves.

namespace velmora::platform::detail {

namespace {

std::u16string UpperAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

struct Registry {
    std::mutex lock;
    std::map<std::u16string, std::string_view> blocks;
};

// Function-local so that registrations from static initialisers of other
// translation units find it constructed.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

} // namespace

void RegisterRawData(std::u16string_view name, const unsigned char* data, std::size_t size) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.blocks[UpperAscii(name)] = std::string_view(reinterpret_cast<const char*>(data), size);
}

std::optional<std::string_view> FindRegisteredRawData(std::u16string_view name) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.blocks.find(UpperAscii(name));
    if (it == r.blocks.end()) return std::nullopt;
    return it->second;
}

} // namespace velmora::platform::detail
