#include "Support/Platform/AppRelaunch.h"

#include "Support/Logging.h"

#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

TALLYHOLLOW_LOG(relaunchLog, "AppRelaunch")

std::string RelaunchError::userMessage() const
{
    return std::generic_category().message(systemError);
}

std::string AppRelaunch::script(long pid)
{
    return "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; exec \"$" +
           std::string(bundleVariable) + "\"";
}

std::expected<void, RelaunchError> AppRelaunch::scheduleRelaunch(const QString& executable)
{
    const std::string prefix = std::string(bundleVariable) + "=";
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(prefix + executable.toStdString());
    std::vector<char*> envp;
    for (std::string& item : environment) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);

    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::string body = script(long(::getpid()));
    char* argv[] = {shell.data(), dashC.data(), body.data(), nullptr};

    // A session of its own: the helper outlives us and a logout's hang-up of our group misses it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int result = ::posix_spawn(&child, shell.c_str(), nullptr, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        return std::unexpected(RelaunchError {result});
    }
    return {};
}

bool AppRelaunch::logFailure(const RelaunchError& error)
{
    qCCritical(relaunchLog).noquote() << QStringLiteral("could not arrange a relaunch: ") +
                                             QString::fromStdString(error.userMessage());
    return false;
}
