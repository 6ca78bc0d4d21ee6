#include "App/AppRelaunch.h"

#include <QCoreApplication>
#include <QProcess>

namespace AppRelaunch {

bool scheduleRelaunch(const QString& executable, const QStringList& arguments)
{
    // The paths travel as positional parameters, never inside the script text.
    const QString script = QStringLiteral("pid=$1; shift; while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done; exec \"$@\"");
    QStringList shellArguments{QStringLiteral("-c"), script, QStringLiteral("tallyhollow-relaunch"),
                               QString::number(QCoreApplication::applicationPid()), executable};
    shellArguments += arguments;
    return QProcess::startDetached(QStringLiteral("/bin/sh"), shellArguments);
}

}  // namespace AppRelaunch
