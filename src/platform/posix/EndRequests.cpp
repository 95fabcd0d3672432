/*
 * Turns SIGTERM and SIGHUP into bytes on a non-blocking pipe, made once and before the handlers
 * that write to it.
 */
#include "platform/EndRequests.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::platform {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnEndRequest(int) {
    // The write may change errno, which the interrupted code could be about to test.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request.
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

int WatchEndRequests() {
    if (g_pipe[0] >= 0) return g_pipe[0];
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = OnEndRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    return g_pipe[0];
}

void TakeEndRequests(int fd) {
    char buffer[64];
    // Ends when the emptied pipe gives EAGAIN; a blocking descriptor would hang here.
    while (::read(fd, buffer, sizeof buffer) > 0) {}
}

} // namespace velmora::platform
