#pragma once

#include "Support/JsonEncoding.h"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// What produced a generated output of a meeting (its transcript, summary or suggested title),
// stored beside it as one JSON document per meeting and kind.

enum class OutputContentKind { transcript, summary, suggestedTitle };
enum class OutputExecution { local, external, unknown };
enum class OutputTitleSource { aiSuggested, manual, initial, unknown };

// Raw values: "transcript", "summary", "suggested_title"; "local", "external", "unknown";
// "ai_suggested", "manual", "initial", "unknown". Any other text gives none.
std::string_view toString(OutputContentKind kind);
std::string_view toString(OutputExecution execution);
std::string_view toString(OutputTitleSource source);
std::optional<OutputContentKind> outputContentKindFromString(std::string_view text);
std::optional<OutputExecution> outputExecutionFromString(std::string_view text);
std::optional<OutputTitleSource> outputTitleSourceFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, OutputContentKind kind);
std::ostream& operator<<(std::ostream& os, OutputExecution execution);
std::ostream& operator<<(std::ostream& os, OutputTitleSource source);

// What a generator declares about itself for the records of what it writes.
struct OutputProvenanceDescriptor {
    std::string provider;
    std::string model;
    OutputExecution execution = OutputExecution::unknown;

    friend bool operator==(const OutputProvenanceDescriptor&, const OutputProvenanceDescriptor&) = default;
};

struct OutputProvenance {
    OutputContentKind contentKind = OutputContentKind::transcript;
    std::int64_t schemaVersion = 1;
    std::optional<std::string> appVersion;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<OutputExecution> execution;
    std::optional<jsonenc::Timestamp> generatedAt;
    std::optional<std::int64_t> sourceTranscriptRevision;
    std::optional<OutputTitleSource> titleSource;  // suggested titles only
    std::optional<bool> titleApplied;  // suggested titles only
    std::optional<OutputTitleSource> previousTitleSource;  // suggested titles only

    friend bool operator==(const OutputProvenance&, const OutputProvenance&) = default;
};

// A provenance record or its stored document is not what the operation needs.
struct OutputProvenanceError {
    enum class Kind { invalidPayload };
    Kind kind = Kind::invalidPayload;

    std::string userMessage() const;
    friend bool operator==(const OutputProvenanceError&, const OutputProvenanceError&) = default;
};

struct MeetingRow;

// A value an export knows, or "unknown" when nothing was recorded.
template <class T>
struct OutputKnownValue {
    std::optional<T> value;  // none: unknown

    static OutputKnownValue known(T v) { return {std::move(v)}; }
    static OutputKnownValue unknown() { return {}; }
    static OutputKnownValue from(const std::optional<T>& v) { return {v}; }
    bool isKnown() const noexcept { return value.has_value(); }

    friend bool operator==(const OutputKnownValue&, const OutputKnownValue&) = default;
};

// What an exported file says about how its output was made.
struct OutputExportMetadata {
    OutputContentKind contentKind = OutputContentKind::summary;
    std::int64_t schemaVersion = 1;
    OutputKnownValue<std::string> appVersion;
    OutputKnownValue<std::string> provider;
    OutputKnownValue<std::string> model;
    OutputKnownValue<OutputExecution> execution;
    OutputKnownValue<std::string> generatedAt;  // already ISO 8601 text
    OutputKnownValue<bool> editedInTallyhollow;
    OutputKnownValue<std::int64_t> sourceTranscriptRevision;
    OutputKnownValue<bool> summaryStale;
    OutputKnownValue<OutputTitleSource> titleSource;
    OutputKnownValue<bool> titleApplied;

    // The export of `contentKind` for `row`, from its stored record (or none) and the meeting's
    // stored suggested-title record (or none). Kind and schema version are the given ones.
    static OutputExportMetadata make(const MeetingRow& row, OutputContentKind contentKind,
                                     const std::optional<OutputProvenance>& provenance,
                                     const std::optional<OutputProvenance>& titleProvenance);

    friend bool operator==(const OutputExportMetadata&, const OutputExportMetadata&) = default;
};

// The stored document: compact JSON, keys sorted, absent fields left out (never null), and
// `generatedAt` as ISO 8601 in UTC with whole seconds ("2025-03-07T14:05:09Z").
namespace OutputProvenanceCodec {

[[nodiscard]] std::expected<std::string, OutputProvenanceError> encode(const OutputProvenance& provenance);
// Requires `contentKind` and `schemaVersion`; optional keys may be missing or null; unknown
// keys are ignored. Every failure is invalidPayload.
[[nodiscard]] std::expected<OutputProvenance, OutputProvenanceError> decode(std::string_view document);

// The export document, which an exported summary carries in an HTML comment: all twelve keys,
// compact and sorted, each unknown value written as "unknown". Every ">" is written "\u003e",
// so no value (a model named "a-->b") can close the comment early, and every "/" as "\/".
[[nodiscard]] std::expected<std::string, OutputProvenanceError> encodeExport(const OutputExportMetadata& metadata);
// Requires all twelve keys.
[[nodiscard]] std::expected<OutputExportMetadata, OutputProvenanceError> decodeExport(std::string_view document);

}  // namespace OutputProvenanceCodec
