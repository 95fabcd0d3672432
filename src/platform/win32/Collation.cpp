#include "platform/Collation.h"

#include <windows.h>

namespace velmora::platform {

int CollateNames(std::u16string_view a, std::u16string_view b) {
    const int r = CompareStringEx(LOCALE_NAME_USER_DEFAULT, 0, reinterpret_cast<const wchar_t*>(a.data()),
                                  static_cast<int>(a.size()), reinterpret_cast<const wchar_t*>(b.data()),
                                  static_cast<int>(b.size()), nullptr, nullptr, 0);
    // Names the locale holds equal (or a failed call) keep one fixed order.
    if (r == CSTR_LESS_THAN) return -1;
    if (r == CSTR_GREATER_THAN) return 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

} // namespace velmora::platform
