#include "Support/AppPaths.h"

#include "Support/Digest.h"
#include "Support/Logging.h"

#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

TALLYHOLLOW_LOG(appPathsLog, "AppPaths")

namespace fs = std::filesystem;

namespace {

std::optional<std::string> valueOf(const Environment& environment, const std::string& name)
{
    const auto it = environment.find(name);
    if (it == environment.end()) {
        return std::nullopt;
    }
    return it->second;
}

fs::path expandTilde(const std::string& value, const fs::path& home)
{
    if (value == "~") {
        return home;
    }
    if (value.starts_with("~/")) {
        return home / value.substr(2);
    }
    return value;
}

bool isFolder(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

PlatformFolders PlatformFolders::fromSystem(const Environment& environment)
{
    PlatformFolders folders;
    if (const auto home = valueOf(environment, "HOME"); home && !home->empty()) {
        folders.home = *home;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        folders.home = entry->pw_dir;
    }
    // XDG: an unset or relative XDG_DATA_HOME means ~/.local/share.
    if (const auto dataHome = valueOf(environment, "XDG_DATA_HOME"); dataHome && fs::path(*dataHome).is_absolute()) {
        folders.applicationSupport = fs::path(*dataHome);
    } else if (!folders.home.empty()) {
        folders.applicationSupport = folders.home / ".local" / "share";
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty()) {
        folders.documents = fs::path(documents.toStdString());
    }
    if (const auto runtime = valueOf(environment, "XDG_RUNTIME_DIR");
        runtime && fs::path(*runtime).is_absolute() && isFolder(*runtime)) {
        folders.userRuntime = fs::path(*runtime);
    }
    return folders;
}

fs::path AppPaths::resolveDataDir(const Environment& environment, const PlatformFolders& folders)
{
    if (const auto overridden = valueOf(environment, dataDirVariable); overridden && !overridden->empty()) {
        return expandTilde(*overridden, folders.home);
    }
    if (folders.applicationSupport) {
        return *folders.applicationSupport / "com.tallyhollow.app";
    }
    qCCritical(appPathsLog, "Application Support directory unavailable — falling back to home directory");
    return folders.home / ".com.tallyhollow.app";
}

AppPaths AppPaths::resolve(const Environment& environment, const PlatformFolders& folders)
{
    AppPaths paths;
    paths.dataDir = resolveDataDir(environment, folders);
    const fs::path& data = paths.dataDir;
    paths.storeDir = data;
    paths.ipcDir = data / "ipc";
    paths.captureDir = data / "capture";
    paths.protocolsDir = data / "protocols";
    paths.documentsExportDir = folders.documents ? *folders.documents / "Tallyhollow" : paths.protocolsDir;
    paths.meetingsDB = data / "meetings.sqlite";
    paths.opsDB = data / "ops.sqlite";
    paths.vaultDB = data / "vault.sqlite";
    paths.vaultDBStaging = data / "vault.sqlite.migrating";
    paths.transferEnvelope = data / "transfer-envelope.json";
    paths.localModelsDir = data / "llm-models.noindex";
    paths.pinnedModelsDir = data / "pinned-models.noindex";

    if (folders.userRuntime) {
        const std::string folderKey = digest::sha256Prefix(fs::absolute(data).lexically_normal().string(), 16);
        paths.privateTempRoot = *folders.userRuntime / "tallyhollow" / folderKey;
    } else {
        paths.privateTempRoot = data / ".private-tmp";
    }
    paths.runtimeDir = paths.privateTempRoot / "TallyhollowRuntime";
    paths.workDir = paths.privateTempRoot / "work";
    paths.scratchDir = data / ".scratch";
    return paths;
}

Environment AppPaths::processEnvironment()
{
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view line(*entry);
        const auto equals = line.find('=');
        if (equals != std::string_view::npos) {
            environment.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
        }
    }
    return environment;
}

const AppPaths& AppPaths::current()
{
    static const AppPaths paths = [] {
        const Environment environment = processEnvironment();
        return resolve(environment, PlatformFolders::fromSystem(environment));
    }();
    return paths;
}
