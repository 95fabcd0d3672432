#include "platform/RawDataResource.h"

#include <map>
#include <mutex>
#include <string>

#include "base/Utf.h"

// Blocks registered in code: linked-in arrays away from Windows, and on
// every system the stand-ins that test programs register themselves.

namespace velmora::platform::detail {

namespace {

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
    r.blocks[AsciiUpper(name)] = std::string_view(reinterpret_cast<const char*>(data), size);
}

std::optional<std::string_view> FindRegisteredRawData(std::u16string_view name) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.blocks.find(AsciiUpper(name));
    if (it == r.blocks.end()) return std::nullopt;
    return it->second;
}

} // namespace velmora::platform::detail
