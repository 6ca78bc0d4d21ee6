#pragma once

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

struct PinnedModelStoreError {
    enum class Kind {
        modelUnavailable,  // the manifest has no such model; `detail` is its stable ID
        artifactMissing,
        sizeMismatch,
        digestMismatch,
        invalidInstallation,
        notEnoughSpace,
        downloadFailed,  // the downloader's own error, its description in `detail`
    };
    Kind kind = Kind::modelUnavailable;
    std::string detail;

    static PinnedModelStoreError modelUnavailable(std::string stableID) { return {Kind::modelUnavailable, std::move(stableID)}; }
    static PinnedModelStoreError invalidInstallation(std::string message)
    {
        return {Kind::invalidInstallation, std::move(message)};
    }

    std::string userMessage() const;
    friend bool operator==(const PinnedModelStoreError&, const PinnedModelStoreError&) = default;
};

std::string_view toString(PinnedModelStoreError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, PinnedModelStoreError::Kind kind);

namespace ModelManifest {

// One entry of the built-in model manifest, as far as the speech engines read it.
struct Model {
    std::string stableID;
    struct Runtime {
        std::optional<std::string> path;  // relative to the install folder
        friend bool operator==(const Runtime&, const Runtime&) = default;
    } runtime;
    friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace ModelManifest

struct PinnedInstall {
    ModelManifest::Model model;
    std::filesystem::path folder;
};

// Installs a pinned model from the built-in manifest: switches the speech package's model hub
// offline, applies the pinned revisions, fetches and checks the artefacts. Progress fractions
// 0 … 1 may arrive on any thread.
class PinnedModelRuntime {
public:
    using ProgressHandler = std::function<void(double fraction)>;

    virtual ~PinnedModelRuntime() = default;
    virtual QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>> install(std::string stableID,
                                                                                    ProgressHandler onProgress) = 0;
};

// Until the local model runtime exists: no model is in the manifest.
class UnavailablePinnedModelRuntime final : public PinnedModelRuntime {
public:
    QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>> install(std::string stableID,
                                                                            ProgressHandler onProgress) override;
};
