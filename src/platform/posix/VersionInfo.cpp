#include "platform/VersionInfo.h"

namespace velmora::platform {

// Executables of this platform carry no version resource.
VersionResourceResult ReadVersionResource(std::u16string_view) { return {}; }

} // namespace velmora::platform
