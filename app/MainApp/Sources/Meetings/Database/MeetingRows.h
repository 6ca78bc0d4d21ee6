#pragma once

#include "Capture/CaptureEvidence.h"
#include "Meetings/Database/OutputProvenance.h"
#include "Support/Database/Connection.h"
#include "Support/JsonEncoding.h"

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// How a meeting came into the database; the raw texts are what `meeting.origin` holds.
enum class MeetingOrigin { pipeline, importedSidecar, importedLegacy, recordOnly };

inline constexpr std::array<MeetingOrigin, 4> allMeetingOrigins = {
    MeetingOrigin::pipeline, MeetingOrigin::importedSidecar, MeetingOrigin::importedLegacy, MeetingOrigin::recordOnly};

std::string_view toString(MeetingOrigin origin);  // "pipeline", "imported_sidecar", "imported_legacy", "record_only"
std::optional<MeetingOrigin> meetingOriginFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, MeetingOrigin origin);

// The kind of a meeting's file; the raw texts are what every `kind` column holds.
enum class ArtifactKind { transcript, protocolMD, mix, app, appRaw, mic, sidecar, mix16k, app16k, mic16k, aux };

inline constexpr std::array<ArtifactKind, 11> allArtifactKinds = {
    ArtifactKind::transcript, ArtifactKind::protocolMD, ArtifactKind::mix,     ArtifactKind::app,
    ArtifactKind::appRaw,     ArtifactKind::mic,        ArtifactKind::sidecar, ArtifactKind::mix16k,
    ArtifactKind::app16k,     ArtifactKind::mic16k,     ArtifactKind::aux};

// "transcript", "protocol", "mix", "app", "app_raw", "mic", "sidecar", "mix16k", "app16k", "mic16k", "aux".
std::string_view toString(ArtifactKind kind);
std::optional<ArtifactKind> artifactKindFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, ArtifactKind kind);
// The working copies derived from recordings: mix16k, app16k, mic16k and aux.
const std::set<ArtifactKind>& derivedArtifactKinds();

// One row of `meeting`. The column speaker_profile_needs_new_evidence is not part of it:
// updates leave it alone and inserts give it its default 0.
struct MeetingRow {
    std::string id;
    std::string slug;
    std::string title;
    std::optional<std::string> appName {};
    jsonenc::Timestamp startedAt {};
    std::optional<jsonenc::Timestamp> completedAt {};
    std::optional<double> durationSeconds {};
    std::optional<std::vector<std::string>> languages {};
    std::optional<std::string> engine {};
    std::optional<std::string> diarizerMode {};
    std::vector<std::string> warnings;
    MeetingOrigin origin = MeetingOrigin::pipeline;
    std::optional<std::string> transcriptMD {};
    std::optional<std::string> protocolMD {};
    std::int64_t transcriptRevision = 0;
    std::int64_t protocolRevision = 0;
    bool protocolStale = false;
    std::optional<std::string> titleAuto {};
    std::optional<std::string> opsKey {};
    std::optional<std::string> protocolTemplateID {};
    std::optional<std::string> protocolTemplateSource {};
    std::optional<std::string> protocolTemplateAppliedID {};
    jsonenc::Timestamp createdAt {};
    jsonenc::Timestamp updatedAt {};
    std::string workspaceID = "personal";  // the raw text of the meeting's workspace
    std::optional<jsonenc::Timestamp> audioPurgedAt {};
    std::optional<std::string> captureEvidenceJSON {};
    std::optional<std::string> protocolLanguage {};
    std::optional<std::string> protocolLanguageApplied {};

    // The evidence column through the capture-evidence codec: none when absent or unreadable.
    std::optional<CaptureEvidence> captureEvidence() const;
    // Stores the codec's text; none, or evidence that does not encode, clears the column.
    void setCaptureEvidence(const std::optional<CaptureEvidence>& evidence);

    friend bool operator==(const MeetingRow&, const MeetingRow&) = default;

    static std::expected<MeetingRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
    // Writes every column of the record over the row with the same id; false when there is none.
    [[nodiscard]] std::expected<bool, DatabaseError> update(Connection& connection) const;
};

// What finishing a meeting's processing writes over its row.
struct MeetingCompletion {
    jsonenc::Timestamp completedAt {};
    std::optional<double> durationSeconds {};
    std::optional<std::string> engine {};
    std::optional<std::string> diarizerMode {};
    std::vector<std::string> warnings;
    std::optional<std::string> protocolTemplateID {};

    friend bool operator==(const MeetingCompletion&, const MeetingCompletion&) = default;
};

// The header fields of a sealed recording file that its file row keeps.
struct ArtifactSeal {
    std::array<std::uint8_t, 16> keyID {};
    std::array<std::uint8_t, 7> nonceBase {};
    std::uint32_t chunkSize = 0;  // never 0 in a valid header
    std::uint64_t plaintextSize = 0;  // stored as a signed 64-bit integer

    // The key id as 32 lower-case hexadecimal digits, the form `artifact.key_id` holds.
    std::string keyIDHex() const;
    friend bool operator==(const ArtifactSeal&, const ArtifactSeal&) = default;
};

// One row of `artifact`: one file of a meeting.
struct ArtifactRow {
    std::string meetingID;
    ArtifactKind kind = ArtifactKind::transcript;
    std::string relPath;
    std::optional<std::string> keyID {};
    std::optional<std::vector<std::uint8_t>> nonceBase {};
    std::optional<std::int64_t> chunkSize {};
    std::optional<std::int64_t> plaintextSize {};
    std::optional<std::string> destinationID {};
    std::optional<std::string> remoteKey {};
    std::optional<jsonenc::Timestamp> offloadedAt {};
    std::optional<jsonenc::Timestamp> localPinnedUntil {};

    friend auto operator<=>(const ArtifactRow&, const ArtifactRow&) = default;

    // Identifies one file of one meeting across rewrites of the file list.
    struct SealCarryKey {
        ArtifactKind kind;
        std::string relPath;
        friend auto operator<=>(const SealCarryKey&, const SealCarryKey&) = default;
    };
    SealCarryKey carryKey() const { return {kind, relPath}; }

    // The sealed-file header, present only when all four header columns hold a valid header.
    std::optional<ArtifactSeal> seal() const;
    // Sets the four header columns from `seal` (all NULL without one). False, and nothing
    // changed, when the plaintext size does not fit the signed column.
    [[nodiscard]] bool setSeal(const std::optional<ArtifactSeal>& seal);
    // Takes over the header and storage-destination columns of the stored row of the same
    // file where this row has none.
    ArtifactRow adoptingSeal(const std::map<SealCarryKey, ArtifactRow>& stored) const;

    static std::expected<ArtifactRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
    // Update by primary key when the row exists, otherwise insert.
    [[nodiscard]] std::expected<void, DatabaseError> save(Connection& connection) const;
};

// One row of `meeting_output_provenance`: the provenance document of one output of a meeting.
struct MeetingOutputProvenanceRow {
    std::string meetingID;
    OutputContentKind contentKind = OutputContentKind::transcript;
    std::string payloadJSON;

    friend bool operator==(const MeetingOutputProvenanceRow&, const MeetingOutputProvenanceRow&) = default;

    static std::expected<MeetingOutputProvenanceRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
};
