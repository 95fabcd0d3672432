#include "platform/Registry.h"

#include <cstdlib>
#include <filesystem>

#include "platform/RegFileStore.h"

namespace velmora::platform {

std::unique_ptr<IRegistry> OpenUserRegistry() {
#ifdef _WIN32
    if (const wchar_t* file = _wgetenv(L"VELMORA_REGISTRY"); file && *file)
        return std::make_unique<RegFileStore>(std::filesystem::path(file));
#else
    if (const char* file = std::getenv("VELMORA_REGISTRY"); file && *file)
        return std::make_unique<RegFileStore>(std::filesystem::path(file));
#endif
    return OpenNativeUserRegistry();
}

} // namespace velmora::platform
