#include "platform/EndRequests.h"

namespace velmora::platform {

// The session's end reaches the windows as WM_QUERYENDSESSION and
// WM_ENDSESSION; the toolkit passes it on to the program.
int WatchEndRequests() { return -1; }

void TakeEndRequests(int) {}

} // namespace velmora::platform
