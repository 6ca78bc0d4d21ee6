#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

using Environment = std::map<std::string, std::string>;

// The platform folders the data folder is resolved from; read once from the system.
struct PlatformFolders {
    std::optional<std::filesystem::path> applicationSupport;  // XDG data home
    std::optional<std::filesystem::path> documents;
    std::filesystem::path home;
    std::optional<std::filesystem::path> userRuntime;  // $XDG_RUNTIME_DIR when it is a folder

    static PlatformFolders fromSystem(const Environment& environment);
    friend bool operator==(const PlatformFolders&, const PlatformFolders&) = default;
};

// Every fixed location of the application, derived from one data folder. Computing a
// location creates nothing; the component that first writes there creates it.
class AppPaths {
public:
    static constexpr const char* dataDirVariable = "TALLYHOLLOW_DATA_DIR";

    static std::filesystem::path resolveDataDir(const Environment& environment, const PlatformFolders& folders);
    static AppPaths resolve(const Environment& environment, const PlatformFolders& folders);

    // The process's paths: resolved from its environment on first use, then fixed.
    static const AppPaths& current();

    static Environment processEnvironment();

    std::filesystem::path dataDir;
    std::filesystem::path storeDir;
    std::filesystem::path ipcDir;
    std::filesystem::path captureDir;
    std::filesystem::path protocolsDir;
    std::filesystem::path documentsExportDir;
    std::filesystem::path meetingsDB;
    std::filesystem::path opsDB;
    std::filesystem::path vaultDB;
    std::filesystem::path vaultDBStaging;
    std::filesystem::path transferEnvelope;
    std::filesystem::path localModelsDir;
    std::filesystem::path pinnedModelsDir;

    // Private scratch space (owner-only): under $XDG_RUNTIME_DIR when the user has one,
    // else inside the data folder; never a predictable path in a shared /tmp.
    // One folder per data folder, so instances over different data folders keep apart.
    std::filesystem::path privateTempRoot;
    std::filesystem::path runtimeDir;  // child processes' scratch ("TallyhollowRuntime")
    std::filesystem::path workDir;     // decrypted audio, scratch copies, snippets
    // Large plaintext (decrypted recordings, repair folders, converter output): owner-only and
    // on the data folder's own disk, since a memory-backed runtime folder cannot hold a
    // four-hour recording's tracks.
    std::filesystem::path scratchDir;

    friend bool operator==(const AppPaths&, const AppPaths&) = default;
};
