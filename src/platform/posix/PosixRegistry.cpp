#include "platform/RegFileStore.h"
#include "platform/Registry.h"

namespace velmora::platform {

// Away from Windows the user's registry is a file in the export format.
std::unique_ptr<IRegistry> OpenNativeUserRegistry() { return std::make_unique<RegFileStore>(DefaultRegistryFile()); }

} // namespace velmora::platform
