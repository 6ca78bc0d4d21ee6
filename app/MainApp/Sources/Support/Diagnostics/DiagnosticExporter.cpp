#include "Support/Diagnostics/DiagnosticExporter.h"

#include "Support/Diagnostics/PersistentDiagnosticLog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

extern char** environ;

std::string DiagnosticExportError::userMessage() const
{
    switch (kind) {
    case Kind::stagingFailed: return "The diagnostics could not be gathered: " + detail + ".";
    case Kind::reportFailed: return "The diagnostics report could not be written: " + detail + ".";
    case Kind::copyFailed: return "A diagnostics log could not be copied: " + detail + ".";
    case Kind::destinationFailed: return "The export folder could not be used: " + detail + ".";
    case Kind::archiveFailed: return "The diagnostics archive could not be written: " + detail + ".";
    }
    return {};
}

namespace DiagnosticExporter {

namespace {

std::string utcStamp(TimePoint when, const char* pattern)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char buffer[64];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, pattern, &parts));
}

std::string prettyName()
{
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("PRETTY_NAME=")) {
                continue;
            }
            std::string value = line.substr(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return "Linux";
}

// Removes the staging folder however the export ends.
struct StagingFolder {
    std::filesystem::path path;
    ~StagingFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::expected<void, std::string> runZip(const std::filesystem::path& folder, const std::filesystem::path& archive)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string output = archive.string();
    // -X: no extra attributes (owner ids, times beyond the basic ones); entries at the root.
    char* const argv[] = {const_cast<char*>("zip"), const_cast<char*>("-q"), const_cast<char*>("-X"),
                          const_cast<char*>("-r"), const_cast<char*>(output.c_str()), const_cast<char*>("."), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "zip", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::unexpected(std::string("zip could not be started (") + std::strerror(spawned) + ")");
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(std::string("zip failed with status ") + std::to_string(WEXITSTATUS(status)));
    }
    return {};
}

}  // namespace

std::string systemVersion()
{
    utsname names {};
    const std::string kernel = ::uname(&names) == 0 ? std::string(names.release) : std::string("?");
    return prettyName() + ", Linux " + kernel;
}

std::string makeHeader(const HeaderInfo& info, TimePoint exportedAt)
{
    std::string settings;
    for (const auto& [key, value] : info.settings) {  // a map: sorted by key
        settings += (settings.empty() ? "" : " ") + key + "=" + value;
    }
    return "# Tallyhollow " + info.appVersion + " (" + info.commit + ")\n"  //
        + "# " + info.systemVersion + "\n"                                   //
        + "# exported_at=" + utcStamp(exportedAt, "%Y-%m-%dT%H:%M:%SZ") + "\n"  //
        + "# settings: " + settings + "\n"                                   //
        + "# ---";
}

std::vector<std::string> recentLogFileNames(int days, TimePoint now)
{
    std::vector<std::string> names;
    for (int i = 0; i < std::max(days, 1); ++i) {
        names.push_back(PersistentDiagnosticLog::logFileName(now - std::chrono::hours(24) * i));
    }
    return names;
}

std::string archiveName(TimePoint now)
{
    return "Tallyhollow-diagnostics-" + utcStamp(now, "%Y-%m-%d") + ".zip";
}

std::expected<std::filesystem::path, DiagnosticExportError> exportBundle(const std::filesystem::path& destination,
                                                                         const HeaderInfo& info, int days,
                                                                         const std::filesystem::path& logDirectory,
                                                                         const std::filesystem::path& stagingRoot,
                                                                         TimePoint now)
{
    using Kind = DiagnosticExportError::Kind;
    const auto failure = [](Kind kind, const std::error_code& error) {
        return std::unexpected(DiagnosticExportError {kind, error.message()});
    };
    std::error_code error;
    std::filesystem::create_directories(stagingRoot, error);
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    StagingFolder staging {stagingRoot / ("Tallyhollow-diagnostics-" + uuid)};
    if (!std::filesystem::create_directory(staging.path, error) || error) {
        return failure(Kind::stagingFailed, error ? error : std::make_error_code(std::errc::file_exists));
    }
    std::filesystem::permissions(staging.path, std::filesystem::perms::owner_all, error);

    {
        std::ofstream report(staging.path / "report.txt", std::ios::binary);
        report << makeHeader(info, std::chrono::system_clock::now()) << '\n';
        if (!report.flush()) {
            return std::unexpected(DiagnosticExportError {Kind::reportFailed, std::strerror(errno)});
        }
    }
    for (const std::string& name : recentLogFileNames(days, now)) {
        const std::filesystem::path source = logDirectory / name;
        if (!std::filesystem::exists(source, error)) {
            continue;  // a quiet day has no file
        }
        std::filesystem::copy_file(source, staging.path / name, error);
        if (error) {
            return failure(Kind::copyFailed, error);
        }
    }
    std::filesystem::create_directories(destination, error);
    if (error) {
        return failure(Kind::destinationFailed, error);
    }
    // Written beside the old archive and renamed over it: a failed export keeps the earlier one.
    const std::filesystem::path archive = destination / archiveName(now);
    const std::filesystem::path partial = destination / ("." + archiveName(now) + "." + uuid + ".partial");
    if (const auto zipped = runZip(staging.path, partial); !zipped) {
        std::filesystem::remove(partial, error);
        return std::unexpected(DiagnosticExportError {Kind::archiveFailed, zipped.error()});
    }
    std::filesystem::rename(partial, archive, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return failure(Kind::archiveFailed, error);
    }
    return archive;
}

}  // namespace DiagnosticExporter
