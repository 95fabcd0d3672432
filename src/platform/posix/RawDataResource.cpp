#include "platform/RawDataResource.h"

namespace velmora::platform {

// Away from Windows every raw-data resource is a linked-in array that
// registered itself during static initialisation.
std::optional<std::string_view> FindRawDataResource(std::u16string_view name) {
    return detail::FindRegisteredRawData(name);
}

} // namespace velmora::platform
