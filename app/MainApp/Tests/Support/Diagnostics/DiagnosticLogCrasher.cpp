// Starts the diagnostics log like the application does, logs numbered lines and then dies
// without any clean-up: diagnostic_log_crasher <folder> <writer> <kill|abort> <count>.
#include "Support/Diagnostics/PersistentDiagnosticLog.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

Q_LOGGING_CATEGORY(crasherLog, "com.tallyhollow.Crasher")

int main(int argc, char** argv)
{
    if (argc != 5) {
        return 2;
    }
    QCoreApplication application(argc, argv);
    const Environment environment {{"XDG_STATE_HOME", argv[1]}, {"HOME", argv[1]}};
    auto log = PersistentDiagnosticLog::startForToday(environment, argv[2]);
    if (!log) {
        std::fprintf(stderr, "%s\n", log.error().userMessage().c_str());
        return 3;
    }
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
        qCInfo(crasherLog, "line %d", i);
    }
    if (std::string(argv[3]) == "abort") {
        std::abort();
    }
    std::raise(SIGKILL);
    return 0;
}
