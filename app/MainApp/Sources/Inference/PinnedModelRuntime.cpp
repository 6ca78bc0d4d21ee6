#include "Inference/PinnedModelRuntime.h"

#include <ostream>

std::string PinnedModelStoreError::userMessage() const
{
    switch (kind) {
    case Kind::modelUnavailable: return "The model " + detail + " is not available.";
    case Kind::artifactMissing: return "A file of the model is missing: " + detail;
    case Kind::sizeMismatch: return "A file of the model has the wrong size: " + detail;
    case Kind::digestMismatch: return "A file of the model is damaged: " + detail;
    case Kind::invalidInstallation: return "Invalid pinned model installation: " + detail;
    case Kind::notEnoughSpace: return "There is not enough disk space to install the model.";
    case Kind::downloadFailed: return detail;
    }
    return detail;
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
