#pragma once

#include <QStringList>

// Starts this executable again once the current process has exited, through a /bin/sh child
// that outlives us and polls for our process id every 0.2 s.
namespace AppRelaunch {

// False when the helper could not be started; the caller then stays running.
bool scheduleRelaunch(const QString& executable, const QStringList& arguments);

}  // namespace AppRelaunch
