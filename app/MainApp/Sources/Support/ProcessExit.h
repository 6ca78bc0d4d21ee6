#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the process once everything it owns has ended, without the C++ exit sequence. Qt 6.4's
// PulseAudio engine is a global torn down in that sequence, after the application object, and it
// drops its server connection without taking its own loop's lock: when the server sends events
// just then (a busy server, another client's streams), the loop's thread races the teardown and
// the process aborts or crashes on its way out. Call it after the application object is gone:
// everything of ours has been stopped and flushed, and the kernel closes the connection.
// Sanitizer builds take the normal exit, where the leak check runs.
[[noreturn]] inline void leaveProcess(int status)
{
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::exit(status);
#else
    std::_Exit(status);
#endif
}
