#pragma once

#include <QUuid>

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What one recording's capture expected, kept, mixed and lost. Travels with the recording into
// the queued job and the meeting, stored as JSON text (CaptureEvidenceCodec).
struct CaptureEvidence {
    enum class Source { app, mic };
    enum class FailureKind { start, write, conversion, pathLost, unreadable, invalidAudio, ingest, interrupted };
    using SourceSet = std::set<Source>;

    struct Failure {
        Source source = Source::app;
        FailureKind kind = FailureKind::invalidAudio;
        std::optional<double> fromSeconds;  // from the start of the capture
        std::optional<double> untilSeconds;
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    static constexpr int currentVersion = 2;

    int version = currentVersion;
    SourceSet expected;
    std::optional<SourceSet> mixSources;
    std::optional<QUuid> sessionID;
    SourceSet retained;
    std::vector<Failure> failures;
    std::optional<double> micDelaySeconds;

    // Losing a track while converting or storing it, as opposed to losing audio while capturing.
    static bool isStorageFailure(FailureKind kind) noexcept
    {
        return kind == FailureKind::ingest || kind == FailureKind::conversion;
    }

    // Every failure except storage failures of tracks that were kept anyway.
    std::vector<Failure> unresolvedFailures() const;
    // Merges an older evidence of the same recording into this newer one.
    CaptureEvidence preservingHistory(const std::optional<CaptureEvidence>& previous) const;

    friend bool operator==(const CaptureEvidence&, const CaptureEvidence&) = default;
};

std::size_t qHash(const CaptureEvidence::Failure& failure, std::size_t seed = 0) noexcept;
std::size_t qHash(const CaptureEvidence& evidence, std::size_t seed = 0) noexcept;

// Stored values ("app", "path_lost", ...).
std::string_view toString(CaptureEvidence::Source source) noexcept;
std::string_view toString(CaptureEvidence::FailureKind kind) noexcept;
std::optional<CaptureEvidence::Source> captureSourceFromString(std::string_view text) noexcept;
std::optional<CaptureEvidence::FailureKind> captureFailureKindFromString(std::string_view text) noexcept;
std::ostream& operator<<(std::ostream& os, CaptureEvidence::Source source);
std::ostream& operator<<(std::ostream& os, CaptureEvidence::FailureKind kind);
std::ostream& operator<<(std::ostream& os, const CaptureEvidence::Failure& failure);
std::ostream& operator<<(std::ostream& os, const CaptureEvidence& evidence);

// The stored JSON text of an evidence. Neither direction reports why it gave nothing.
namespace CaptureEvidenceCodec {
// Nothing for no evidence, or one holding a non-finite number.
std::optional<std::string> encode(const std::optional<CaptureEvidence>& evidence);
// Nothing for no text, text that is not such a record, or a version other than 1 or 2.
std::optional<CaptureEvidence> decode(const std::optional<std::string>& text);
}  // namespace CaptureEvidenceCodec
