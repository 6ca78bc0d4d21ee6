#include "Inference/PublicModelDefaults.h"

#include "Inference/PinnedModelStore.h"
#include "Support/WorkerThreads.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <Vocalbrook/Shared/Download/ModelAssembly.h>
#include <Vocalbrook/Shared/Download/ModelCache.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include <Vocalbrook/Shared/Download/PublicModelSets.h>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using DefaultEntry = PublicModelDefaults::Entry;
using Error = PinnedModelStoreError;

constexpr std::array<DefaultEntry, 2> kEntries{{
    // The engine loads the multilingual model of the v3 family; with no public release of its
    // own, the v3 int8 export is installed into its folder.
    {"brook.parakeet.ultra", vocalbrook::Repo::parakeetUltra, vocalbrook::Repo::parakeetV3, "int8",
     "parakeet-tdt-0.6b-v3-int8",
     // The recogniser loads the folder named after its repository below the given folder's parent.
     "parakeet-ultra", "transcription", "asr", "Parakeet TDT 0.6B v3 (int8)"},
    {"brook.offline.diarization", vocalbrook::Repo::diarizer, vocalbrook::Repo::diarizer, "offline",
     "speaker-diarization-community-1",
     // The offline diarizer takes the folder that holds its repository folder.
     ".", "transcription", "diarization", "Speaker segmentation 3.0, WeSpeaker ResNet34 and PLDA"},
}};

vocalbrook::PublicModelSet setOf(const DefaultEntry& entry)
{
    // Every entry is one the speech package resolves; a test holds the two tables together.
    return vocalbrook::publicModelSet(entry.releaseRepo, entry.variant).value_or(vocalbrook::PublicModelSet{});
}

std::size_t fileCount(const vocalbrook::PublicModelSet& set)
{
    std::size_t count = 0;
    for (const auto& source : set.sources) count += source.files.size();
    return count;
}

std::optional<std::string> publicModelDefaultsReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

vocalbrook::ModelAssembly::Digests recordedDigests(const fs::path& repositoryFolder)
{
    vocalbrook::ModelAssembly::Digests digests;
    const auto text = publicModelDefaultsReadText(repositoryFolder / vocalbrook::ModelAssembly::sourcesFolderName /
                               vocalbrook::ModelAssembly::digestsFileName);
    const auto document = vocalbrook::parseJson(text.value_or(""));
    if (!document.is_object()) return digests;
    for (const auto& [key, value] : document.items()) {
        if (value.is_string()) digests[key] = value.get<std::string>();
    }
    return digests;
}

fs::path repositoryFolderIn(const fs::path& release, const DefaultEntry& entry)
{
    return release / std::string(vocalbrook::repo::folderName(entry.repo));
}

// The artifacts of a release folder, as installed: file sizes read from disk, digests from the
// record. None when a file or its record is missing.
std::optional<std::vector<ModelManifest::Artifact>> artifactsIn(const fs::path& release, const DefaultEntry& entry,
                                                                const vocalbrook::ModelAssembly::Digests& digests)
{
    const std::string folder(vocalbrook::repo::folderName(entry.repo));
    std::vector<ModelManifest::Artifact> artifacts;
    for (const auto& source : setOf(entry).sources) {
        for (const std::string& path : source.files) {
            const std::string key = vocalbrook::ModelAssembly::sourceKey(source, path);
            const auto digest = digests.find(key);
            std::error_code error;
            const auto size = fs::file_size(release / folder / key, error);
            if (error || digest == digests.end()) return std::nullopt;
            artifacts.push_back({path, folder + "/" + key, static_cast<std::int64_t>(size), digest->second,
                                 source.repository, source.revision});
        }
    }
    return artifacts;
}

std::string gigabytes(std::int64_t bytes)
{
    char buffer[32];
    const auto [end, status] =
        std::to_chars(buffer, buffer + sizeof buffer, double(bytes) / 1e9, std::chars_format::fixed, 1);
    return (status == std::errc{} ? std::string(buffer, end) : std::string("?")) + " GB";
}

}  // namespace

namespace PublicModelDefaults {

ModelFailure failureOf(const vocalbrook::DownloadError& error) noexcept
{
    using Kind = vocalbrook::DownloadError::Kind;
    switch (error.kind) {
    case Kind::transport:
        return error.transportFailure == vocalbrook::TransportFailure::badServerResponse ? ModelFailure::serverError
                                                                                         : ModelFailure::serverUnreachable;
    case Kind::stalled:
    case Kind::networkDisabled: return ModelFailure::serverUnreachable;
    case Kind::rateLimited:
    case Kind::downloadFailed:
    case Kind::modelNotFound:
    case Kind::htmlErrorResponse:
    case Kind::invalidResponse:
    case Kind::malformedJSON:
    case Kind::unsafePath: return ModelFailure::serverError;
    case Kind::invalidArtifact: return ModelFailure::corruptDownload;
    case Kind::fileSystem:
        return error.systemError == ENOSPC || error.systemError == EDQUOT ? ModelFailure::diskFull
                                                                         : ModelFailure::downloadFailed;
    case Kind::modelMissing:
    case Kind::invalidModelLayout: return ModelFailure::damagedFiles;
    case Kind::modelLoadFailed: return ModelFailure::loadFailed;
    case Kind::cancelled:
    case Kind::invalidURL: return ModelFailure::downloadFailed;
    }
    return ModelFailure::downloadFailed;
}

std::span<const DefaultEntry> all()
{
    return kEntries;
}

const DefaultEntry* find(std::string_view stableID)
{
    const auto found = std::ranges::find(kEntries, stableID, &DefaultEntry::stableID);
    return found == kEntries.end() ? nullptr : &*found;
}

std::string revision(const DefaultEntry& entry)
{
    std::vector<std::string> revisions;
    for (const auto& source : setOf(entry).sources) {
        if (std::ranges::find(revisions, source.revision) == revisions.end()) revisions.push_back(source.revision);
    }
    std::string text;
    for (const auto& each : revisions) text += (text.empty() ? "" : ",") + each;
    return text;
}

ModelManifest::Model describe(const DefaultEntry& entry, std::vector<ModelManifest::Artifact> artifacts)
{
    const auto set = setOf(entry);
    ModelManifest::Model model;
    model.stableID = std::string(entry.stableID);
    model.runtime = {std::string(entry.runtimePath), "vocalbrook", std::nullopt,
                     entry.repo == vocalbrook::Repo::diarizer ? std::nullopt : std::optional<std::string>("int8")};
    model.modelReleaseID = std::string(entry.modelReleaseID);
    model.feature = std::string(entry.feature);
    model.role = std::string(entry.role);
    model.reachable = true;
    model.status = "retained";
    model.revision = revision(entry);
    std::string licences;
    std::string repositories;
    for (const auto& source : set.sources) {
        if (model.downloadRepository.empty()) model.downloadRepository = source.repository;
        if (licences.find(source.licence) == std::string::npos) licences += (licences.empty() ? "" : ", ") + source.licence;
        repositories += (repositories.empty() ? "" : ", ") + source.repository;
    }
    model.license.identifier = licences;
    model.license.canonicalURL = "https://huggingface.co/" + model.downloadRepository;
    model.license.attribution = repositories;
    std::int64_t total = 0;
    for (const auto& artifact : artifacts) total += artifact.bytes;
    model.display = ModelManifest::Display{std::string(entry.feature), std::string(entry.label), gigabytes(total),
                                           std::nullopt, std::nullopt};
    model.artifacts = std::move(artifacts);
    return model;
}

}  // namespace PublicModelDefaults

PublicModelInstaller::PublicModelInstaller(fs::path root, std::string catalogID, DiskSpace diskSpace)
    : m_root(std::move(root))
    , m_catalogID(std::move(catalogID))
    , m_diskSpace(std::move(diskSpace))
{
}

std::optional<ModelManifest::Model> PublicModelInstaller::inspect(const DefaultEntry& entry, bool hashing) const
{
    const fs::path release = releaseFolder(entry);
    const auto text = publicModelDefaultsReadText(release / PinnedModelStore::markerName);
    const auto marker = text ? PinnedModelStore::Marker::decode(*text) : std::nullopt;
    const auto set = setOf(entry);
    if (!marker || marker->stableID != entry.stableID || marker->modelReleaseID != entry.modelReleaseID ||
        marker->catalogID != m_catalogID || marker->revision != PublicModelDefaults::revision(entry) ||
        marker->artifactCount != static_cast<std::int64_t>(fileCount(set))) {
        return std::nullopt;
    }
    const fs::path repository = repositoryFolderIn(release, entry);
    auto digests = recordedDigests(repository);
    if (hashing) {
        auto verified = vocalbrook::ModelAssembly::verifyDigests(repository, set);
        if (!verified || !vocalbrook::ModelAssembly::isAssembled(repository, set, *verified) ||
            !vocalbrook::ModelCache::isRevisionCurrent(repository, vocalbrook::repo::effectiveRevision(entry.repo))) {
            return std::nullopt;
        }
        digests = std::move(*verified);
    }
    auto artifacts = artifactsIn(release, entry, digests);
    if (!artifacts) return std::nullopt;
    return PublicModelDefaults::describe(entry, std::move(*artifacts));
}

std::optional<ModelManifest::Model> PublicModelInstaller::installedAndVerified(const DefaultEntry& entry) const
{
    return inspect(entry, true);
}

std::optional<ModelManifest::Model> PublicModelInstaller::installed(const DefaultEntry& entry) const
{
    return inspect(entry, false);
}

QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>> PublicModelInstaller::install(const DefaultEntry& entry,
                                                                                               ProgressHandler onProgress)
{
    // Named before any co_await: GCC 12 mishandles lambdas that capture a coroutine's parameters.
    const DefaultEntry* chosen = &entry;
    const fs::path release = releaseFolder(entry);
    auto verification = runOnWorker([this, chosen] { return installedAndVerified(*chosen); });
    if (auto present = co_await verification) {
        co_return PinnedInstall{std::move(*present), release};
    }

    auto planning = runOnWorker([chosen] { return vocalbrook::ModelHub::planPublicSet(chosen->repo, setOf(*chosen)); });
    const auto plan = co_await planning;
    if (!plan) {
        co_return std::unexpected(Error::downloadFailed(plan.error().userMessage(), PublicModelDefaults::failureOf(plan.error())));
    }
    if (auto room = PinnedModelStore::checkRoom(m_diskSpace, m_root, plan->totalBytes(), std::string(entry.label)); !room) {
        co_return std::unexpected(room.error());
    }
    auto made = PinnedModelStore::makeStaging(m_root, std::string(entry.modelReleaseID));
    if (!made) {
        co_return std::unexpected(made.error());
    }
    const fs::path staging = *made;
    const auto fail = [&staging](Error failure) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(std::move(failure));
    };
    const auto held = PinnedModelStore::holdStaging(staging);

    auto shared = std::make_shared<const vocalbrook::PublicSetPlan>(*plan);
    const ProgressHandler report = onProgress;
    auto downloading = runOnWorker([shared, staging, report] {
        vocalbrook::RepoDownloadOptions options;
        if (report) {
            options.progressHandler = [report](const vocalbrook::DownloadProgress& progress) {
                report(std::min(1.0, progress.fractionCompleted));
            };
        }
        return vocalbrook::ModelHub::installPublicSet(*shared, staging, options);
    });
    const auto downloaded = co_await downloading;
    if (!downloaded) {
        co_return fail(Error::downloadFailed(downloaded.error().userMessage(), PublicModelDefaults::failureOf(downloaded.error())));
    }
    auto artifacts = artifactsIn(staging, entry, recordedDigests(repositoryFolderIn(staging, entry)));
    if (!artifacts) {
        co_return fail(Error::invalidInstallation("the downloaded files of " + std::string(entry.label) + " are incomplete"));
    }
    // Every file is the size the host listed (the plan lists them in the artifacts' order).
    for (std::size_t i = 0; i < plan->files.size() && i < artifacts->size(); ++i) {
        const auto listed = plan->files[i].file.size;
        const auto& artifact = (*artifacts)[i];
        if (listed >= 0 && artifact.bytes != listed) {
            co_return fail(Error::sizeMismatch(artifact.installPath, listed, artifact.bytes));
        }
    }

    const PinnedModelStore::Marker marker{std::string(entry.stableID), std::string(entry.modelReleaseID), m_catalogID,
                                          PublicModelDefaults::revision(entry),
                                          static_cast<std::int64_t>(artifacts->size())};
    if (auto published = PinnedModelStore::publish(staging, release, marker); !published) {
        co_return fail(published.error());
    }
    co_return PinnedInstall{PublicModelDefaults::describe(entry, std::move(*artifacts)), release};
}
