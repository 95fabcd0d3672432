#pragma once

// Requests of the user's session to end the program. Away from Windows they
// come as signals: SIGTERM (logout, shutdown, `kill`) and SIGHUP (the
// session's terminal or connection went away). Their handlers only write to
// a pipe, whose reading end the program watches in its message loop and then
// ends as its window's close box would end it. On Windows the end of the
// session comes to the windows as a message instead, and nothing is watched
// here.
//
// Implemented in posix/EndRequests.cpp and win32/EndRequests.cpp.

namespace velmora::platform {

// Installs the handlers (once) and returns a descriptor that becomes readable
// when a request has come; -1 where there is none to watch (Windows) or the
// pipe cannot be made.
int WatchEndRequests();

// Empties the descriptor after a request was seen.
void TakeEndRequests(int fd);

} // namespace velmora::platform
