#include "Inference/PinnedModelStore.h"

#include "Inference/PublicModelDefaults.h"
#include "Support/FileDescriptor.h"
#include "Support/FileSystem.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <QUuid>

#include <fcntl.h>
#include <sys/file.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <vector>

TALLYHOLLOW_LOG(lcPinnedModelStore, "PinnedModelStore")

namespace {

namespace fs = std::filesystem;
using Error = PinnedModelStoreError;

Error fileSystemError(const std::string& what, const std::error_code& error)
{
    auto made = Error::make(Error::Kind::fileSystem, what + ": " + error.message());
    if (error == std::errc::no_space_on_device) {
        made.cause = ModelFailure::diskFull;
    }
    return made;
}

// An exclusive lock on a staging folder for as long as its install runs; a folder nobody
// holds belongs to an install that ended without cleaning up.
FileDescriptor lockFolder(const fs::path& folder, bool wait)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        return FileDescriptor{};
    }
    return fd;
}

bool isStagingName(const std::string& name)
{
    static const std::regex pattern(".*-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    return std::regex_match(name, pattern);
}

std::int64_t fileSizeOrMinusOne(const fs::path& file)
{
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

std::optional<std::string> readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A shipped model's file, written from the application's resources.
std::expected<void, PinnedModelStoreError> copyShippedFile(const std::string& installPath, const fs::path& destination)
{
    const auto bytes = AppResources::read(PinnedModelStore::shippedResourceFolder + installPath);
    if (!bytes) {
        return std::unexpected(Error::make(Error::Kind::artifactMissing, installPath));
    }
    if (auto written = writeFileAtomically(destination, *bytes); !written) {
        return std::unexpected(Error::make(Error::Kind::fileSystem, written.error().userMessage()));
    }
    return {};
}

}  // namespace

std::string PinnedModelStore::Marker::encoded() const
{
    nlohmann::ordered_json j;
    j["stableID"] = stableID;
    j["modelReleaseID"] = modelReleaseID;
    j["catalogID"] = catalogID;
    j["revision"] = revision;
    j["artifactCount"] = artifactCount;
    return j.dump();
}

std::optional<PinnedModelStore::Marker> PinnedModelStore::Marker::decode(std::string_view json)
{
    const auto j = vocalbrook::parseJson(json);
    if (!j.is_object()) {
        return std::nullopt;
    }
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = j.find(key);
        return found != j.end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
    };
    const auto count = j.find("artifactCount");
    const auto stableID = text("stableID");
    const auto release = text("modelReleaseID");
    const auto catalog = text("catalogID");
    const auto revision = text("revision");
    if (!stableID || !release || !catalog || !revision || count == j.end() || !count->is_number_integer()) {
        return std::nullopt;
    }
    return Marker{*stableID, *release, *catalog, *revision, count->get<std::int64_t>()};
}

PinnedModelStore::PinnedModelStore(fs::path root, std::string catalogID, Downloader downloader, DiskSpace diskSpace,
                                   QUrl registry)
    : m_root(std::move(root))
    , m_catalogID(std::move(catalogID))
    , m_downloader(std::move(downloader))
    , m_diskSpace(std::move(diskSpace))
    , m_registry(std::move(registry))
{
}

QUrl PinnedModelStore::defaultRegistry()
{
    if (const char* url = std::getenv(registryVariable); url && *url) {
        return QUrl(QString::fromUtf8(url));
    }
    return QUrl(QStringLiteral("https://huggingface.co"));
}

QUrl PinnedModelStore::sourceURL(const QUrl& registry, const ModelManifest::Artifact& artifact)
{
    QUrl url = registry;
    QString base = registry.path();
    while (base.endsWith('/')) {
        base.chop(1);
    }
    url.setPath(base + "/" + QString::fromStdString(artifact.repository) + "/resolve/" +
                    QString::fromStdString(artifact.revision) + "/" + QString::fromStdString(artifact.sourcePath),
                QUrl::DecodedMode);
    return url.isValid() ? url : QUrl::fromLocalFile("/dev/null");
}

QCoro::Task<std::expected<void, DownloadError>> PinnedModelStore::liveDownload(QUrl source, fs::path destination,
                                                                               ProgressHandler onProgress)
{
    co_return co_await ProgressiveDownloader::download(std::move(source), std::move(destination), std::move(onProgress));
}

std::expected<std::string, std::string> PinnedModelStore::sha256(const fs::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    constexpr std::size_t chunk = 4 * 1024 * 1024;
    std::vector<unsigned char> buffer(chunk);
    for (;;) {
        const auto got = ::read(fd.get(), buffer.data(), chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(std::string(std::strerror(errno)));
        }
        if (got == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0f]);
    }
    return hex;
}

bool PinnedModelStore::hasValidMarker(const ModelManifest::Model& model) const
{
    const auto text = readText(releaseFolder(model) / markerName);
    if (!text) {
        return false;
    }
    const auto marker = Marker::decode(*text);
    return marker && marker->stableID == model.stableID && marker->modelReleaseID == model.modelReleaseID &&
           marker->catalogID == m_catalogID && marker->revision == model.revision &&
           marker->artifactCount == static_cast<std::int64_t>(model.artifacts.size());
}

bool PinnedModelStore::isInstalledAndVerified(const ModelManifest::Model& model) const
{
    if (!hasValidMarker(model)) {
        return false;
    }
    const auto folder = releaseFolder(model);
    return std::ranges::all_of(model.artifacts, [&](const ModelManifest::Artifact& artifact) {
        const auto file = folder / artifact.installPath;
        if (fileSizeOrMinusOne(file) != artifact.bytes) {
            return false;
        }
        const auto digest = sha256(file);
        return digest && *digest == artifact.sha256;
    });
}

void PinnedModelStore::removeAbandonedStaging(const fs::path& root)
{
    std::error_code error;
    std::vector<fs::path> abandoned;
    for (auto it = fs::recursive_directory_iterator(root / stagingName, error); !error && it != fs::end(it);
         it.increment(error)) {
        if (!it->is_directory(error) || !isStagingName(it->path().filename().string())) {
            continue;
        }
        it.disable_recursion_pending();
        if (lockFolder(it->path(), false).valid()) {
            abandoned.push_back(it->path());
        }
    }
    for (const auto& folder : abandoned) {
        // Taken again for the removal, so an install that starts meanwhile cannot be hit.
        if (auto held = lockFolder(folder, false); held.valid()) {
            fs::remove_all(folder, error);
        }
    }
}

QCoro::Task<std::expected<fs::path, PinnedModelStoreError>> PinnedModelStore::install(ModelManifest::Model model,
                                                                                      ProgressHandler onProgress)
{
    if (!model.reachable || model.status != "retained") {
        co_return std::unexpected(Error::modelUnavailable(model.stableID));
    }
    const auto release = releaseFolder(model);
    // Built outside the co_await expression: GCC 12 mishandles lambda captures inside it.
    const auto snapshot = std::make_shared<const ModelManifest::Model>(model);
    auto verification = runOnWorker([this, snapshot] { return isInstalledAndVerified(*snapshot); });
    if (co_await verification) {
        co_return release;
    }
    std::int64_t total = 0;
    for (const auto& artifact : model.artifacts) {
        total += artifact.bytes;
    }
    if (auto room = checkRoom(m_diskSpace, m_root, total, model.display ? model.display->label : model.stableID); !room) {
        co_return std::unexpected(room.error());
    }
    auto made = makeStaging(m_root, model.modelReleaseID);
    if (!made) {
        co_return std::unexpected(made.error());
    }
    const auto staging = *made;
    const double divisor = total < 2 ? 1.0 : double(total);

    const auto fail = [&staging](Error failure) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(std::move(failure));
    };
    const auto held = lockFolder(staging, true);
    std::error_code error;

    std::int64_t completed = 0;
    for (const auto& artifact : model.artifacts) {
        const auto destination = staging / artifact.installPath;
        fs::create_directories(destination.parent_path(), error);
        if (error) {
            co_return fail(fileSystemError("The staging folder could not be created", error));
        }
        const auto done = completed;
        const auto bytes = artifact.bytes;
        ProgressHandler fileProgress = [onProgress, bytes, done, divisor](double fraction) {
            if (onProgress) {
                onProgress(std::min(1.0, (fraction * double(bytes) + double(done)) / divisor));
            }
        };
        if (model.shipped) {
            auto copying = runOnWorker([installPath = std::make_shared<const std::string>(artifact.installPath),
                                        file = std::make_shared<const fs::path>(destination)] {
                return copyShippedFile(*installPath, *file);
            });
            auto copied = co_await copying;
            if (!copied) {
                co_return fail(copied.error());
            }
        } else {
            auto transfer = m_downloader(sourceURL(m_registry, artifact), destination, std::move(fileProgress));
            auto downloaded = co_await std::move(transfer);
            if (!downloaded) {
                // An error answer fails the download and leaves no file behind.
                co_return fail(Error::downloadFailed(downloaded.error().userMessage(),
                                                     downloaded.error().kind == DownloadError::Kind::transport
                                                         ? std::optional(ModelFailure::serverUnreachable)
                                                         : std::nullopt));
            }
        }
        if (!fs::exists(destination, error)) {
            co_return fail(Error::make(Error::Kind::artifactMissing, artifact.installPath));
        }
        const auto size = fileSizeOrMinusOne(destination);
        if (size != artifact.bytes) {
            co_return fail(Error::sizeMismatch(artifact.installPath, artifact.bytes, size));
        }
        auto hashing = runOnWorker([file = std::make_shared<const fs::path>(destination)] { return sha256(*file); });
        const auto digest = co_await hashing;
        if (!digest) {
            co_return fail(Error::make(Error::Kind::fileSystem, digest.error()));
        }
        if (*digest != artifact.sha256) {
            co_return fail(Error::digestMismatch(artifact.installPath, artifact.sha256, *digest));
        }
        completed += size;
        if (onProgress) {
            onProgress(std::min(1.0, double(completed) / divisor));
        }
    }

    const Marker marker{model.stableID, model.modelReleaseID, m_catalogID, model.revision,
                        static_cast<std::int64_t>(model.artifacts.size())};
    if (auto published = publish(staging, release, marker); !published) {
        co_return fail(published.error());
    }
    co_return release;
}

FileDescriptor PinnedModelStore::holdStaging(const fs::path& folder)
{
    return lockFolder(folder, true);
}

std::expected<void, PinnedModelStoreError> PinnedModelStore::checkRoom(const DiskSpace& diskSpace, const fs::path& root,
                                                                       std::int64_t total, const std::string& name)
{
    const auto volume = root.parent_path();
    if (diskSpace.hasRoom(total, volume, spaceSlack)) {
        return {};
    }
    const auto read = diskSpace.read(volume);
    return std::unexpected(
        Error::notEnoughSpace(name, total, DiskSpace::effectiveAvailable(read.important, read.plain).value_or(0)));
}

std::expected<fs::path, PinnedModelStoreError> PinnedModelStore::makeStaging(const fs::path& root,
                                                                            const std::string& releaseID)
{
    std::error_code error;
    fs::create_directories(root, error);
    if (error) {
        return std::unexpected(fileSystemError("The model folder could not be created", error));
    }
    removeAbandonedStaging(root);
    const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const auto staging = root / stagingName / (releaseID + "-" + uuid);
    fs::create_directories(staging, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(fileSystemError("The staging folder could not be created", error));
    }
    return staging;
}

std::expected<void, PinnedModelStoreError> PinnedModelStore::publish(const fs::path& staging, const fs::path& release,
                                                                     const Marker& marker)
{
    if (auto written = writeFileAtomically(staging / markerName, marker.encoded()); !written) {
        return std::unexpected(Error::make(Error::Kind::fileSystem, written.error().userMessage()));
    }
    std::error_code error;
    fs::remove_all(release, error);
    if (error) {
        return std::unexpected(fileSystemError("The old release could not be removed", error));
    }
    fs::create_directories(release.parent_path(), error);
    if (!error) {
        fs::rename(staging, release, error);
    }
    if (error) {
        return std::unexpected(fileSystemError("The release could not be published", error));
    }
    qCInfo(lcPinnedModelStore).noquote() << "pinned_model_ready id=" + QString::fromStdString(marker.stableID) +
                                                " release=" + QString::fromStdString(marker.modelReleaseID);
    return {};
}

LocalPinnedModelRuntime::LocalPinnedModelRuntime(fs::path pinnedModelsDir, PinnedModelStore::Downloader downloader)
    : m_root(std::move(pinnedModelsDir))
    , m_downloader(std::move(downloader))
{
}

void LocalPinnedModelRuntime::configureSpeechPackage()
{
    vocalbrook::ModelHub::setOfflineMode(true);
    vocalbrook::ModelRegistry::setRevisionOverride("BrookInference/speaker-diarization-coreml", "main");
    vocalbrook::AppLogger::setMinimumLevel(vocalbrook::AppLogger::Level::warning);
    vocalbrook::AppLogger::setMirrorsToConsole(false);
}

QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>> LocalPinnedModelRuntime::install(
    std::string stableID, ProgressHandler onProgress)
{
    configureSpeechPackage();
    const auto& manifest = ModelManifest::shipped();
    if (const auto* entry = PublicModelDefaults::find(stableID)) {
        PublicModelInstaller installer(m_root, manifest ? manifest->catalogID : std::string());
        auto installing = installer.install(*entry, std::move(onProgress));
        co_return co_await std::move(installing);
    }
    const auto* model = manifest ? manifest->model(stableID) : nullptr;
    if (!model) {
        co_return std::unexpected(PinnedModelStoreError::modelUnavailable(std::move(stableID)));
    }
    PinnedModelStore store(m_root, manifest->catalogID, m_downloader);
    auto folder = co_await store.install(*model, std::move(onProgress));
    if (!folder) {
        co_return std::unexpected(folder.error());
    }
    co_return PinnedInstall{*model, *folder};
}
