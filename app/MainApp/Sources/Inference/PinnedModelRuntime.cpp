#include "Inference/PinnedModelRuntime.h"

#include <QLocale>

#include <ostream>

namespace {

std::string fileSize(std::int64_t bytes)
{
    return QLocale().formattedDataSize(bytes, 0, QLocale::DataSizeSIFormat).toStdString();
}

}  // namespace

std::string PinnedModelStoreError::userMessage() const
{
    switch (kind) {
    case Kind::modelUnavailable: return "Pinned model is unavailable: " + detail;
    case Kind::artifactMissing: return "Pinned model artifact is missing: " + detail;
    case Kind::sizeMismatch:
        return "Pinned model size mismatch for " + detail + ": expected " + std::to_string(expectedBytes) + ", got " +
               std::to_string(actualBytes) + ".";
    case Kind::digestMismatch:
        return "Pinned model SHA-256 mismatch for " + detail + ": expected " + expectedDigest + ", got " + actualDigest +
               ".";
    case Kind::invalidInstallation: return "Invalid pinned model installation: " + detail;
    case Kind::notEnoughSpace:
        return detail + " needs " + fileSize(expectedBytes) + " plus room to work, and this computer has " +
               fileSize(actualBytes) + " free.";
    case Kind::downloadFailed: return detail;
    case Kind::fileSystem: return detail;
    }
    return detail;
}

ModelFailure PinnedModelStoreError::modelFailure() const noexcept
{
    switch (kind) {
    case Kind::sizeMismatch:
    case Kind::digestMismatch: return ModelFailure::corruptDownload;
    case Kind::notEnoughSpace: return ModelFailure::diskFull;
    case Kind::artifactMissing:
    case Kind::invalidInstallation: return ModelFailure::damagedFiles;
    case Kind::downloadFailed: return cause.value_or(ModelFailure::downloadFailed);
    case Kind::fileSystem: return cause.value_or(ModelFailure::downloadFailed);
    case Kind::modelUnavailable: return ModelFailure::loadFailed;
    }
    return ModelFailure::downloadFailed;
}

std::string_view toString(PinnedModelStoreError::Kind kind) noexcept
{
    switch (kind) {
    case PinnedModelStoreError::Kind::modelUnavailable: return "modelUnavailable";
    case PinnedModelStoreError::Kind::artifactMissing: return "artifactMissing";
    case PinnedModelStoreError::Kind::sizeMismatch: return "sizeMismatch";
    case PinnedModelStoreError::Kind::digestMismatch: return "digestMismatch";
    case PinnedModelStoreError::Kind::invalidInstallation: return "invalidInstallation";
    case PinnedModelStoreError::Kind::notEnoughSpace: return "notEnoughSpace";
    case PinnedModelStoreError::Kind::downloadFailed: return "downloadFailed";
    case PinnedModelStoreError::Kind::fileSystem: return "fileSystem";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, PinnedModelStoreError::Kind kind)
{
    return os << toString(kind);
}

QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>>
UnavailablePinnedModelRuntime::install(std::string stableID, ProgressHandler /*onProgress*/)
{
    co_return std::unexpected(PinnedModelStoreError::modelUnavailable(std::move(stableID)));
}
