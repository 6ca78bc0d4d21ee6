#pragma once

#include "DatabaseQueue.h"
#include "MeetingRows.h"
#include "MeetingsDatabaseError.h"
#include "Migrator.h"
#include "OutputProvenance.h"
#include "ProtocolTemplate.h"
#include "ProtocolTemplateRows.h"
#include "TranscriptRows.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Capture evidence is stored as the capture area's JSON text. The whole-meeting write needs
// two of that codec's operations; the application passes them in.
struct CaptureEvidenceHooks {
    // Decodes `json` and encodes it again; none when it does not decode (not the evidence
    // JSON, or a version this build does not read).
    std::function<std::optional<std::string>(const std::string& json)> reencode;
    // The newer evidence with the history of the older one kept (both decode), encoded.
    std::function<std::optional<std::string>(const std::string& newer, const std::string& older)> preservingHistory;

    // Treats evidence as opaque text: every text decodes as itself and the newer one wins.
    static CaptureEvidenceHooks opaque();
};

struct MeetingsDatabaseOptions {
    CaptureEvidenceHooks captureEvidence = CaptureEvidenceHooks::opaque();
};

// The single handle on the meetings database: one connection (SQLCipher when keyed) on its
// own serial queue. Every operation runs as one read or one write transaction on that queue
// and blocks its caller until done; run them off the GUI thread. Operations that take a
// Connection run inside the caller's transaction and never enter the queue.
class MeetingsDatabase {
public:
    using DatabaseKey = std::array<std::uint8_t, 32>;
    using Options = MeetingsDatabaseOptions;
    // Files use the write-ahead log; the in-memory database keeps SQLite's default journal.
    enum class JournalMode { sqliteDefault, writeAheadLog };

    // Opens or creates the file at `path` (its folder too), encrypted with the 32-byte raw
    // key when one is given, migrates it to the current schema and synchronises the built-in
    // templates. A file that records migrations this build does not know is refused with
    // archiveFromNewerVersion and left as it is.
    [[nodiscard]] static std::expected<std::shared_ptr<MeetingsDatabase>, MeetingsDatabaseError> open(
        const std::filesystem::path& path, const DatabaseKey* key, Options options = {});
    // A private in-memory database with the same schema and templates.
    [[nodiscard]] static std::expected<std::shared_ptr<MeetingsDatabase>, MeetingsDatabaseError> openInMemory(
        Options options = {});

    // The preparation every connection to a meetings database gets: no busy timeout,
    // double-quoted strings refused, foreign keys on, SQLCipher present, the raw key, legacy
    // table renames, the journal mode, tallyhollow_has_summary, and one read proving the key.
    [[nodiscard]] static std::expected<void, DatabaseError> prepareConnection(Connection& connection,
                                                                              JournalMode journal,
                                                                              const DatabaseKey* key);
    // The migrations "v1" to "v35".
    static const Migrator& migrator();

    struct OpenToken {  // only the open functions construct a handle
    private:
        friend class MeetingsDatabase;
        OpenToken() = default;
    };
    MeetingsDatabase(OpenToken, std::unique_ptr<DatabaseQueue> queue, Options options);
    MeetingsDatabase(const MeetingsDatabase&) = delete;
    MeetingsDatabase& operator=(const MeetingsDatabase&) = delete;
    ~MeetingsDatabase();

    // For operations of other areas: they run their reads and writes on this queue.
    DatabaseQueue& queue() noexcept { return *m_dbQueue; }
    const Options& options() const noexcept { return m_options; }

    // --- Whole-meeting writes ------------------------------------------------------------

    // Stores a processed meeting with all its child rows in one transaction. The stored row
    // keeps what other owners wrote (ops key, workspace, audio purge stamp, capture evidence
    // history, a manual template choice, the chosen summary language); known files keep
    // their sealed-file header and storage-destination state; the meeting's search rows are
    // rebuilt and its Ask index rows dropped. With `outputProvenance` absent the stored
    // provenance stays; an empty list removes it.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> upsert(
        const MeetingRow& meeting, const std::vector<ArtifactRow>& artifacts,
        const std::vector<TranscriptTurnRow>& turns, const std::vector<TranscriptCorrectionRow>& corrections,
        const std::vector<TranscriptSourceSegmentRow>& sourceSegments,
        const std::vector<DiarizationSegmentRow>& diarizationSegments,
        const std::optional<std::vector<OutputProvenance>>& outputProvenance);
    // The body of `upsert`, inside the caller's write transaction.
    [[nodiscard]] static std::expected<void, MeetingsDatabaseError> upsert(
        Connection& connection, const CaptureEvidenceHooks& captureEvidence, const MeetingRow& meeting,
        const std::vector<ArtifactRow>& artifacts, const std::vector<TranscriptTurnRow>& turns,
        const std::vector<TranscriptCorrectionRow>& corrections,
        const std::vector<TranscriptSourceSegmentRow>& sourceSegments,
        const std::vector<DiarizationSegmentRow>& diarizationSegments,
        const std::optional<std::vector<OutputProvenance>>& outputProvenance);

    // False when no meeting has that slug.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> updateCompletion(std::string_view slug,
                                                                              const MeetingCompletion& completion,
                                                                              jsonenc::Timestamp updatedAt);
    // Registers one file; a kind other than aux keeps one file per meeting.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> upsertArtifact(std::string_view meetingID,
                                                                            ArtifactKind kind, std::string_view relPath,
                                                                            const std::optional<ArtifactSeal>& seal);
    // True when a row was removed; the file itself is the caller's.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> deleteArtifact(std::string_view meetingID,
                                                                            ArtifactKind kind,
                                                                            std::string_view relPath);

    // The row to write over `stored`: the caller's row with the columns other owners keep.
    static MeetingRow keepingWhatTheCallerDoesNotOwn(MeetingRow incoming, const std::optional<MeetingRow>& stored,
                                                     const CaptureEvidenceHooks& captureEvidence);
    [[nodiscard]] static std::expected<std::map<ArtifactRow::SealCarryKey, ArtifactRow>, DatabaseError>
    storedArtifactsByFile(Connection& connection, std::string_view meetingID);

    // --- Output provenance ---------------------------------------------------------------

    // One damaged document fails the whole read with invalidProvenance.
    [[nodiscard]] std::expected<std::map<OutputContentKind, OutputProvenance>, MeetingsDatabaseError> outputProvenance(
        std::string_view meetingID);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> replaceOutputProvenance(
        std::string_view meetingID, const OutputProvenance& provenance);

    [[nodiscard]] static std::expected<std::vector<MeetingOutputProvenanceRow>, DatabaseError> outputProvenanceRows(
        Connection& connection, std::string_view meetingID);
    [[nodiscard]] static std::expected<std::map<OutputContentKind, OutputProvenance>, MeetingsDatabaseError>
    decodeOutputProvenance(std::span<const MeetingOutputProvenanceRow> rows);
    [[nodiscard]] static std::expected<void, MeetingsDatabaseError> replaceOutputProvenance(
        Connection& connection, std::string_view meetingID, const OutputProvenance& provenance);
    // The stored suggested-title record; none when missing, unreadable or the read fails.
    static std::optional<OutputProvenance> storedTitleProvenance(Connection& connection, std::string_view meetingID);
    // Rewrites the suggested-title record from `supplied` (else the stored one, else a blank
    // one) with the three title values.
    [[nodiscard]] static std::expected<void, MeetingsDatabaseError> rewriteTitleProvenance(
        Connection& connection, std::string_view meetingID, const std::optional<OutputProvenance>& supplied,
        OutputTitleSource titleSource, bool titleApplied, std::optional<OutputTitleSource> previousTitleSource);
    // After an automatic title is undone: the previous title source comes back.
    [[nodiscard]] static std::expected<void, MeetingsDatabaseError> restoreTitleProvenance(Connection& connection,
                                                                                           std::string_view meetingID);

    // --- Library search index -------------------------------------------------------------

    // Replaces the meeting's rows of meeting_search from what is stored; no meeting, no rows.
    [[nodiscard]] static std::expected<void, DatabaseError> rebuildSearchIndex(Connection& connection,
                                                                               std::string_view meetingID);
    // The same for the meeting with that slug; nothing when there is none.
    [[nodiscard]] static std::expected<void, DatabaseError> rebuildSearchIndexForSlug(Connection& connection,
                                                                                      std::string_view slug);
    // The bodies of migrations "v24" and "v26".
    [[nodiscard]] static std::expected<void, DatabaseError> migrateSearchSummaryBoundary(Connection& connection);
    [[nodiscard]] static std::expected<void, DatabaseError> materializeLegacyTranscriptTurns(Connection& connection);

    // --- Summary templates ----------------------------------------------------------------

    // Built-ins and the workspace's own, ordered by name (ASCII case ignored), then id.
    [[nodiscard]] std::expected<std::vector<ProtocolTemplate>, MeetingsDatabaseError> protocolTemplates(
        std::string_view workspaceID);
    [[nodiscard]] std::expected<std::optional<ProtocolTemplate>, MeetingsDatabaseError> protocolTemplate(
        std::string_view id);
    [[nodiscard]] std::expected<std::vector<ProtocolTemplate>, MeetingsDatabaseError> autoDetectProtocolTemplates(
        std::string_view workspaceID);
    [[nodiscard]] std::expected<ProtocolTemplate, MeetingsDatabaseError> insertProtocolTemplate(
        std::string_view name, std::string_view templateDescription, std::string_view promptFragment,
        std::string_view workspaceID, jsonenc::Timestamp now);
    // Edits a user template's texts; its flags, creation time and workspace stay as stored.
    [[nodiscard]] std::expected<ProtocolTemplate, MeetingsDatabaseError> updateProtocolTemplate(
        const ProtocolTemplate& edited, jsonenc::Timestamp updatedAt);
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> deleteProtocolTemplate(std::string_view id);
    [[nodiscard]] std::expected<ProtocolTemplate, MeetingsDatabaseError> duplicateProtocolTemplate(
        std::string_view id, std::string_view intoWorkspaceID, jsonenc::Timestamp now);
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> setProtocolTemplateEnabled(bool value, std::string_view id,
                                                                                        jsonenc::Timestamp updatedAt);
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> setProtocolTemplateAutoDetect(
        bool value, std::string_view id, jsonenc::Timestamp updatedAt);
    // A meeting's template choice; true when a meeting row changed.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> updateProtocolTemplate(
        std::string_view slug, std::string_view templateID, MeetingProtocolTemplateSource source,
        jsonenc::Timestamp updatedAt);
    // Inserts missing built-ins and rewrites those whose wording differs, keeping their flags.
    [[nodiscard]] static std::expected<void, DatabaseError> syncBuiltInTemplates(
        Connection& connection, std::span<const ProtocolTemplate> catalog, jsonenc::Timestamp now);

    [[nodiscard]] static std::expected<std::string, ProtocolTemplatePersistenceError> validatedName(
        std::string_view name);
    [[nodiscard]] static std::expected<std::string, ProtocolTemplatePersistenceError> validatedFragment(
        std::string_view fragment);

private:
    [[nodiscard]] static std::expected<void, MeetingsDatabaseError> migrateOrRefuse(DatabaseQueue& queue);
    void seedBuiltInTemplates();
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> setProtocolTemplateFlag(std::string_view column,
                                                                                     bool value, std::string_view id,
                                                                                     jsonenc::Timestamp updatedAt);

    std::unique_ptr<DatabaseQueue> m_dbQueue;
    Options m_options;
};
