#pragma once

#include "Inference/ModelManifest.h"
#include "Inference/PinnedModelRuntime.h"
#include "Support/DiskSpace.h"
#include "Support/FileDescriptor.h"
#include "Support/ProgressiveDownloader.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Installs manifest models in exactly their pinned release under one root: every file is fetched
// from its fixed commit, checked for size and SHA-256, and the release is published in one move
// with an install marker. A release that still verifies is returned as it is.
class PinnedModelStore {
public:
    static constexpr const char* markerName = ".tallyhollow-model-install.json";
    static constexpr const char* stagingName = ".partial";
    static constexpr const char* registryVariable = "MODEL_REGISTRY_URL";
    // Where the application's own resources hold the files of shipped models, by install path.
    static constexpr const char* shippedResourceFolder = "pinned/";
    static constexpr std::int64_t spaceSlack = 2'147'483'648;

    using ProgressHandler = std::function<void(double)>;
    using Downloader = std::function<QCoro::Task<std::expected<void, DownloadError>>(
        QUrl source, std::filesystem::path destination, ProgressHandler onProgress)>;

    struct Marker {
        std::string stableID;
        std::string modelReleaseID;
        std::string catalogID;
        std::string revision;
        std::int64_t artifactCount = 0;
        std::string encoded() const;
        static std::optional<Marker> decode(std::string_view json);
        friend bool operator==(const Marker&, const Marker&) = default;
    };

    // `catalogID` is the packaged manifest's; markers of another edition are stale.
    PinnedModelStore(std::filesystem::path root, std::string catalogID, Downloader downloader = liveDownload,
                     DiskSpace diskSpace = {}, QUrl registry = defaultRegistry());

    const std::filesystem::path& rootDirectory() const { return m_root; }
    std::filesystem::path releaseFolder(const ModelManifest::Model& model) const { return m_root / model.modelReleaseID; }

    // Progress fractions 0 … 1 arrive on the main thread while files download.
    QCoro::Task<std::expected<std::filesystem::path, PinnedModelStoreError>> install(ModelManifest::Model model,
                                                                                     ProgressHandler onProgress);
    // Blocking (hashes every file): call off the main thread.
    bool isInstalledAndVerified(const ModelManifest::Model& model) const;
    bool hasValidMarker(const ModelManifest::Model& model) const;

    // Lower-case hexadecimal SHA-256 of a file, read in chunks of 4 MiB; the read error otherwise.
    static std::expected<std::string, std::string> sha256(const std::filesystem::path& file);
    static QCoro::Task<std::expected<void, DownloadError>> liveDownload(QUrl source, std::filesystem::path destination,
                                                                        ProgressHandler onProgress);
    // "https://huggingface.co", or MODEL_REGISTRY_URL when set.
    static QUrl defaultRegistry();
    static QUrl sourceURL(const QUrl& registry, const ModelManifest::Artifact& artifact);

    // Removes staging folders under ROOT/.partial that no running install holds.
    static void removeAbandonedStaging(const std::filesystem::path& root);
    // Holds a staging folder for as long as the returned descriptor lives (waits for the lock).
    static FileDescriptor holdStaging(const std::filesystem::path& folder);

    // The steps every install under a root shares. Room for `total` bytes at the root's volume
    // with the slack; otherwise notEnoughSpace naming `name`.
    static std::expected<void, PinnedModelStoreError> checkRoom(const DiskSpace& diskSpace,
                                                                const std::filesystem::path& root, std::int64_t total,
                                                                const std::string& name);
    // Creates the root and a fresh staging folder for the release, after removing abandoned ones.
    static std::expected<std::filesystem::path, PinnedModelStoreError> makeStaging(const std::filesystem::path& root,
                                                                                   const std::string& releaseID);
    // Writes the marker into the staging folder and moves it over the release folder; logs the
    // ready event. The caller removes the staging folder when this fails.
    static std::expected<void, PinnedModelStoreError> publish(const std::filesystem::path& staging,
                                                              const std::filesystem::path& release,
                                                              const Marker& marker);

private:
    std::filesystem::path m_root;
    std::string m_catalogID;
    Downloader m_downloader;
    DiskSpace m_diskSpace;
    QUrl m_registry;
};

// The speech engines' installer over the shipped manifest and the pinned-models folder.
class LocalPinnedModelRuntime final : public PinnedModelRuntime {
public:
    explicit LocalPinnedModelRuntime(std::filesystem::path pinnedModelsDir,
                                     PinnedModelStore::Downloader downloader = PinnedModelStore::liveDownload);

    // The speech package never downloads by itself, resolves the diarizer's repository to
    // "main", and logs only warnings without mirroring to the console.
    static void configureSpeechPackage();

    QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>> install(std::string stableID,
                                                                            ProgressHandler onProgress) override;

private:
    std::filesystem::path m_root;
    PinnedModelStore::Downloader m_downloader;
};
