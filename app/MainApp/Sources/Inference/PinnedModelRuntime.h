#pragma once

#include "Inference/ModelManifest.h"
#include "Support/ModelFailure.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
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
        artifactMissing,   // `detail` is the install path
        sizeMismatch,      // `detail` is the install path; sizes in expectedBytes and actualBytes
        digestMismatch,    // `detail` is the install path; digests in expectedDigest and actualDigest
        invalidInstallation,
        notEnoughSpace,  // `detail` names the model; needs expectedBytes, has actualBytes free
        downloadFailed,  // the downloader's own error, its description in `detail`
        fileSystem,      // a folder or file of the store could not be made; the system's message
    };
    Kind kind = Kind::modelUnavailable;
    std::string detail;
    std::int64_t expectedBytes = 0;
    std::int64_t actualBytes = 0;
    std::string expectedDigest;
    std::string actualDigest;
    // downloadFailed, fileSystem: what the downloader or the file system said it was, when it said.
    std::optional<ModelFailure> cause {};

    static PinnedModelStoreError make(Kind kind, std::string detail)
    {
        PinnedModelStoreError error;
        error.kind = kind;
        error.detail = std::move(detail);
        return error;
    }
    static PinnedModelStoreError modelUnavailable(std::string stableID) { return make(Kind::modelUnavailable, std::move(stableID)); }
    static PinnedModelStoreError invalidInstallation(std::string message)
    {
        return make(Kind::invalidInstallation, std::move(message));
    }
    static PinnedModelStoreError sizeMismatch(std::string path, std::int64_t expected, std::int64_t actual)
    {
        auto error = make(Kind::sizeMismatch, std::move(path));
        error.expectedBytes = expected;
        error.actualBytes = actual;
        return error;
    }
    static PinnedModelStoreError digestMismatch(std::string path, std::string expected, std::string actual)
    {
        auto error = make(Kind::digestMismatch, std::move(path));
        error.expectedDigest = std::move(expected);
        error.actualDigest = std::move(actual);
        return error;
    }
    static PinnedModelStoreError notEnoughSpace(std::string model, std::int64_t needs, std::int64_t free)
    {
        auto error = make(Kind::notEnoughSpace, std::move(model));
        error.expectedBytes = needs;
        error.actualBytes = free;
        return error;
    }

    static PinnedModelStoreError downloadFailed(std::string description, std::optional<ModelFailure> cause)
    {
        auto error = make(Kind::downloadFailed, std::move(description));
        error.cause = cause;
        return error;
    }

    std::string userMessage() const;
    // What a person can do about it.
    ModelFailure modelFailure() const noexcept;
    friend bool operator==(const PinnedModelStoreError&, const PinnedModelStoreError&) = default;
};

std::string_view toString(PinnedModelStoreError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, PinnedModelStoreError::Kind kind);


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
