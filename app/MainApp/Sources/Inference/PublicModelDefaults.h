#pragma once

#include "Inference/ModelManifest.h"
#include "Inference/PinnedModelRuntime.h"
#include "Support/DiskSpace.h"

#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/Download/Repo.h>

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The speech models the application uses by default come from public releases, not from the
// pinned manifest: no published digest exists for them here, so the host's listing gives their
// sizes, and the digests of the files are recorded when they first arrive and checked before
// every use. An install keeps the pinned store's layout (release folder, staging folder, marker).
namespace PublicModelDefaults {

struct Entry {
    std::string_view stableID;
    vocalbrook::Repo repo;  // whose folder the loading engine reads
    vocalbrook::Repo releaseRepo;  // with the variant, the public set the speech package resolves it to
    std::optional<std::string_view> variant;
    std::string_view modelReleaseID;
    std::string_view runtimePath;  // what the loading engine appends to the release folder
    std::string_view feature;
    std::string_view role;
    std::string_view label;
};

std::span<const Entry> all();
const Entry* find(std::string_view stableID);

// The revision the release follows: its repositories' one revision, or each of them in order.
std::string revision(const Entry& entry);

// What the hub's error means to a person waiting for the model.
ModelFailure failureOf(const vocalbrook::DownloadError& error) noexcept;

// The manifest record of an installed release; its artifacts carry the host's sizes and the
// recorded digests.
ModelManifest::Model describe(const Entry& entry, std::vector<ModelManifest::Artifact> artifacts);

}  // namespace PublicModelDefaults

class PublicModelInstaller {
public:
    using ProgressHandler = std::function<void(double)>;

    // `catalogID` is the packaged manifest's, written into the marker as the pinned store does.
    PublicModelInstaller(std::filesystem::path root, std::string catalogID, DiskSpace diskSpace = {});

    std::filesystem::path releaseFolder(const PublicModelDefaults::Entry& entry) const
    {
        return m_root / std::string(entry.modelReleaseID);
    }

    // A release that still verifies is returned as it is; otherwise the host's listing is read,
    // every file downloaded into a staging folder (progress 0 … 1 over the host's sizes), its
    // digests recorded, the compiled folders assembled, and the release published in one move.
    QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>> install(const PublicModelDefaults::Entry& entry,
                                                                            ProgressHandler onProgress);

    // Blocking (hashes every file): the marker matches and every file matches its recorded digest.
    std::optional<ModelManifest::Model> installedAndVerified(const PublicModelDefaults::Entry& entry) const;
    // The marker matches and every file is there: the storage inventory's check, no hashing.
    std::optional<ModelManifest::Model> installed(const PublicModelDefaults::Entry& entry) const;

private:
    std::optional<ModelManifest::Model> inspect(const PublicModelDefaults::Entry& entry, bool hashing) const;

    std::filesystem::path m_root;
    std::string m_catalogID;
    DiskSpace m_diskSpace;
};
