#pragma once

#include <QString>

#include <expected>
#include <string>

struct RelaunchError {
    int systemError = 0;  // errno of the failed spawn
    std::string userMessage() const;
};

// Starts the application again once this process has ended: a /bin/sh child in a session of its
// own polls for our process id every 0.2 s, then runs the program named by
// TALLYHOLLOW_RELAUNCH_BUNDLE. The path travels in the environment, never in the script text.
namespace AppRelaunch {

inline constexpr const char* bundleVariable = "TALLYHOLLOW_RELAUNCH_BUNDLE";

// The helper's script for this process id.
std::string script(long pid);

// Starts the helper for `executable`; the caller then quits. An inherited value of the variable
// is replaced.
std::expected<void, RelaunchError> scheduleRelaunch(const QString& executable);

// Schedules the relaunch of the running executable and quits through `quit`; when the helper
// cannot start, logs "could not arrange a relaunch: …" and stays, so the user is not left with
// no application.
template <class Quit>
bool restart(const QString& executable, Quit&& quit);
bool logFailure(const RelaunchError& error);

}  // namespace AppRelaunch

template <class Quit>
bool AppRelaunch::restart(const QString& executable, Quit&& quit)
{
    if (const auto started = scheduleRelaunch(executable); !started) {
        return logFailure(started.error());
    }
    quit();
    return true;
}
