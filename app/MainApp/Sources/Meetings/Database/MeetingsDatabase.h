#pragma once

#include "Capture/CaptureEvidence.h"
#include "Meetings/Database/AskIndexRows.h"
#include "Meetings/Database/AudioLocationRows.h"
#include "Meetings/Database/AssistantRecords.h"
#include "Meetings/Database/JobMetaRows.h"
#include "Meetings/Database/MeetingMove.h"
#include "Meetings/Database/MeetingMovePlan.h"
#include "Meetings/Database/MeetingImport.h"
#include "Meetings/Database/MeetingRows.h"
#include "Meetings/Database/MeetingSearch.h"
#include "Meetings/Database/MeetingsDatabaseError.h"
#include "Meetings/Database/NamingSessionStore.h"
#include "Meetings/Database/OutputProvenance.h"
#include "Meetings/Database/ProtocolTemplate.h"
#include "Meetings/Database/ProtocolTemplateRows.h"
#include "Meetings/Database/RecordingStoreIngested.h"
#include "Meetings/Database/SpeakerReview.h"
#include "Meetings/Database/TerminologyRows.h"
#include "Meetings/Database/TranscriptReplacement.h"
#include "Meetings/Database/TranscriptRows.h"
#include "Meetings/Database/TranscriptWriteGuard.h"
#include "Meetings/Database/Workspace.h"
#include "Naming/Voices/SpeakerAuthorityRecord.h"
#include "Support/Database/DatabaseQueue.h"
#include "Support/Database/Migrator.h"
#include "Support/Database/ReadConnections.h"

#include <QUuid>

class CancellationToken;
struct AskVectorKeep;

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Ask index as one read transaction sees it, with the vectors kept from earlier questions.
class AskIndexSnapshot {
public:
    using StoredVisitor =
        std::function<void(std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> vector)>;
    using KeptVisitor = std::function<void(const AskKeptMeeting&)>;

    // Every window of the workspace's meetings indexed under the model and chunker version, in
    // the order of MeetingsDatabase::scanAskVectors: a meeting kept since its index was last
    // written comes whole from memory, any other from the store, and is then kept while the
    // budget allows (first making room by dropping meetings this walk did not list).
    [[nodiscard]] std::expected<void, DatabaseError> walk(std::int64_t chunkerVersion, std::string_view modelID,
                                                          const WorkspaceID& workspace, const KeptVisitor& onKept,
                                                          const StoredVisitor& onStored);
    // The stored vectors of these windows, in their order; windows without a row are skipped.
    [[nodiscard]] std::expected<void, DatabaseError> storedVectors(std::span<const AskChunkAddress> addresses,
                                                                   const StoredVisitor& onStored);

private:
    friend class MeetingsDatabase;
    AskIndexSnapshot(Connection& connection, AskVectorKeep& keep) : m_connection(connection), m_keep(keep) {}
    Connection& m_connection;
    AskVectorKeep& m_keep;
};

// The single handle on the meetings database: one connection (SQLCipher when keyed) on its
// own serial queue. Every operation runs as one read or one write transaction on that queue
// and blocks its caller until done; run them off the GUI thread. Operations that take a
// Connection run inside the caller's transaction and never enter the queue.
class MeetingsDatabase {
public:
    using DatabaseKey = std::array<std::uint8_t, 32>;
    // Files use the write-ahead log; the in-memory database keeps SQLite's default journal.
    enum class JournalMode { sqliteDefault, writeAheadLog };

    // Opens or creates the file at `path` (its folder too), encrypted with the 32-byte raw
    // key when one is given, migrates it to the current schema and synchronises the built-in
    // templates. A file that records migrations this build does not know is refused with
    // archiveFromNewerVersion and left as it is. `progress` hears how far the migrations are.
    [[nodiscard]] static std::expected<std::shared_ptr<MeetingsDatabase>, MeetingsDatabaseError> open(
        const std::filesystem::path& path, const DatabaseKey* key, const MigrationObserver& progress = {});
    // A private in-memory database with the same schema and templates.
    [[nodiscard]] static std::expected<std::shared_ptr<MeetingsDatabase>, MeetingsDatabaseError> openInMemory();

    // The preparation every connection to a meetings database gets: no busy timeout,
    // double-quoted strings refused, foreign keys on, SQLCipher present, the raw key, legacy
    // table renames, the journal mode, tallyhollow_has_summary and the search functions, and one
    // read proving the key.
    [[nodiscard]] static std::expected<void, DatabaseError> prepareConnection(Connection& connection,
                                                                              JournalMode journal,
                                                                              const DatabaseKey* key);
    // The library search's SQL functions, registered on every connection.
    [[nodiscard]] static std::expected<void, DatabaseError> registerSearchFunctions(Connection& connection);
    // The migrations "v1" to "v38".
    static const Migrator& migrator();

    struct OpenToken {  // only the open functions construct a handle
    private:
        friend class MeetingsDatabase;
        OpenToken() = default;
    };
    MeetingsDatabase(OpenToken, std::unique_ptr<DatabaseQueue> queue);
    MeetingsDatabase(const MeetingsDatabase&) = delete;
    MeetingsDatabase& operator=(const MeetingsDatabase&) = delete;
    ~MeetingsDatabase();

    // For operations of other areas: they run their reads and writes on this queue.
    DatabaseQueue& queue() noexcept { return *m_dbQueue; }
    // True for the private in-memory database.
    bool isInMemory() const noexcept { return m_dbQueue->path().empty(); }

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
        Connection& connection, const MeetingRow& meeting,
        const std::vector<ArtifactRow>& artifacts, const std::vector<TranscriptTurnRow>& turns,
        const std::vector<TranscriptCorrectionRow>& corrections,
        const std::vector<TranscriptSourceSegmentRow>& sourceSegments,
        const std::vector<DiarizationSegmentRow>& diarizationSegments,
        const std::optional<std::vector<OutputProvenance>>& outputProvenance);

    // False when no meeting has that slug.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> updateCompletion(std::string_view slug,
                                                                              const MeetingCompletion& completion,
                                                                              jsonenc::Timestamp updatedAt);
    // The recording's length of a meeting that has none yet, known before the meeting is finished
    // (while its speakers wait for names); a stored length stays. False when nothing changed.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> recordDurationIfUnknown(std::string_view slug, double seconds,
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
    static MeetingRow keepingWhatTheCallerDoesNotOwn(MeetingRow incoming, const std::optional<MeetingRow>& stored);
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
    // A meeting's rows and its rowid block, for deleting the meeting (the index has no
    // foreign key); the same for every meeting of a workspace.
    [[nodiscard]] static std::expected<void, DatabaseError> deleteSearchIndex(Connection& connection,
                                                                              std::string_view meetingID);
    [[nodiscard]] static std::expected<void, DatabaseError> deleteWorkspaceSearchIndex(Connection& connection,
                                                                                       const WorkspaceID& workspace);
    // The bodies of migrations "v24", "v26" and "v36".
    [[nodiscard]] static std::expected<void, DatabaseError> migrateSearchSummaryBoundary(Connection& connection);
    [[nodiscard]] static std::expected<void, DatabaseError> materializeLegacyTranscriptTurns(Connection& connection);
    [[nodiscard]] static std::expected<void, DatabaseError> keySearchIndexByMeetingBlocks(Connection& connection);

    // --- Dictionary ------------------------------------------------------------------------
    // Writes fail with terminologyRefused (see `terminologyRefusal`) or the database's errors.

    // Every entry of the workspace, enabled and paused: canonical text with ASCII case
    // ignored, then id; variants in stored order.
    [[nodiscard]] std::expected<std::vector<TerminologyEntryRow>, MeetingsDatabaseError> terminologyEntries(
        const WorkspaceID& workspace);
    // The enabled entries, in the same order: what applying the dictionary reads.
    [[nodiscard]] std::expected<std::vector<TerminologyEntry>, MeetingsDatabaseError> enabledTerminologyEntries(
        const WorkspaceID& workspace);
    // Adds a term, or merges its new variants into the entry with its canonical identity.
    [[nodiscard]] std::expected<TerminologyEntryRow, MeetingsDatabaseError> createOrMergeTerminologyEntry(
        std::string_view canonicalText, const std::vector<std::string>& variants, const WorkspaceID& workspace,
        bool isEnabled, jsonenc::Timestamp now);
    // Saves canonical text, flag and variants over the stored entry; false when it is gone.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> updateTerminologyEntry(const TerminologyEntryRow& row,
                                                                                  jsonenc::Timestamp updatedAt);
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> setTerminologyEntryEnabled(std::string_view id,
                                                                                      bool isEnabled,
                                                                                      jsonenc::Timestamp updatedAt);
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> deleteTerminologyEntry(std::string_view id);

    [[nodiscard]] static std::expected<std::vector<TerminologyEntryRow>, DatabaseError> terminologyEntries(
        Connection& connection, bool enabledOnly, const WorkspaceID& workspace);
    [[nodiscard]] static std::expected<TerminologyEntryRow, DatabaseError> makeTerminologyEntryRow(
        const TerminologyEntryDatabaseRow& row, Connection& connection);
    // The variant rows of an entry about to be written; checks the request only.
    [[nodiscard]] static std::expected<std::vector<TerminologyVariantDatabaseRow>, TerminologyPersistenceError>
    databaseVariants(const TerminologyEntry& entry, const WorkspaceID& workspace, jsonenc::Timestamp createdAt);
    // The workspace's entries with that canonical identity, in table order.
    [[nodiscard]] static std::expected<std::vector<TerminologyEntryDatabaseRow>, DatabaseError>
    matchingCanonicalEntries(std::string_view identity, const WorkspaceID& workspace, Connection& connection,
                             const std::optional<std::string>& excludingEntryID);
    // Enabled before paused, then the earlier creation, then the smaller id.
    static std::optional<TerminologyEntryDatabaseRow> preferredEntry(
        const std::vector<TerminologyEntryDatabaseRow>& candidates);
    [[nodiscard]] static std::expected<MergedTerminologyEntry, MeetingsDatabaseError>
    createOrMergePreparedTerminologyEntry(const PreparedTerminologyEntry& prepared, bool reenableExisting,
                                          const std::optional<std::string>& replacingVariantID,
                                          const std::optional<std::string>& correctedMeetingID,
                                          Connection& connection);
    [[nodiscard]] static std::expected<TakenTerminology, DatabaseError> removeReplacingVariant(
        const TerminologyVariantDatabaseRow& variant, std::string_view targetEntryID,
        const std::optional<std::string>& correctedMeetingID, Connection& connection);
    // Makes the entry's stored variants equal to `desired`, never breaking a uniqueness rule
    // on the way (texts may move between the entry's variants).
    [[nodiscard]] static std::expected<void, MeetingsDatabaseError> synchronizeVariants(
        const std::vector<TerminologyVariantDatabaseRow>& desired, std::string_view entryID, Connection& connection);
    // Deletes those variants of that entry; returns how many went.
    [[nodiscard]] static std::expected<std::int64_t, DatabaseError> deleteTerminologyVariants(
        const std::vector<std::string>& ids, std::string_view entryID, Connection& connection);

    // --- Transcript replacement and remembered corrections ---------------------------------

    // Turns and corrections must all belong to the meeting, corrections to one of its turns.
    [[nodiscard]] static bool isValidTranscriptPayload(std::string_view meetingID,
                                                       std::span<const TranscriptTurnRow> turns,
                                                       std::span<const TranscriptCorrectionRow> corrections);
    // Replaces the meeting's turns and corrections inside the caller's write: the summary goes
    // stale, the search rows are rebuilt and the Ask index dropped.
    [[nodiscard]] static std::expected<TranscriptRevisionState, MeetingsDatabaseError> replaceTranscriptPayload(
        Connection& connection, std::string_view meetingID, const TranscriptReplacementView& payload,
        jsonenc::Timestamp updatedAt, bool incrementRevision);
    // Teaches the dictionary from one correction and stores the corrected transcript, in one
    // write; nothing when no meeting has the slug.
    [[nodiscard]] std::expected<std::optional<RememberedTerminology>, MeetingsDatabaseError>
    rememberTerminologyAndReplaceTranscript(const RememberTerminologyTranscriptRequest& request,
                                            jsonenc::Timestamp now, const TranscriptWriteGuard& guard = {});
    // Takes back what remembering added and writes `restoring`; nothing when no meeting has the slug.
    [[nodiscard]] std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>
    revertRememberedCorrection(const RememberedTerminologyOutcome& outcome, std::string_view slug,
                               const TranscriptReplacementPayload& restoring, jsonenc::Timestamp now,
                               const TranscriptWriteGuard& guard = {});

    // --- Library search ---------------------------------------------------------------------

    // Meetings of the workspace whose title, summary or turns hold every word of `text` (the
    // last as a prefix), best first, each with up to `snippetsPerMeeting` cleaned excerpts.
    // Nothing for text without a letter or digit. A cancelled token stops the running
    // statement at once; the search then fails.
    [[nodiscard]] std::expected<std::vector<MeetingSearchResult>, MeetingsDatabaseError> searchMeetings(
        std::string_view text, const WorkspaceID& workspace, const std::set<MeetingSearchField>& fields,
        std::int64_t meetingLimit, std::int64_t snippetsPerMeeting, std::optional<jsonenc::Timestamp> startedAfter,
        std::optional<jsonenc::Timestamp> startedBefore, jsonenc::Timestamp now,
        const CancellationToken* cancellation = nullptr);

    struct SearchHit {
        SearchMeetingRecord meeting;
        MatchCount count;
        double bestScore = 0;  // bm25: lower is better
    };
    // Highest score first; then the later start, then the smaller id.
    static std::vector<SearchHit> ranked(std::vector<SearchHit> hits, std::int64_t meetingLimit, jsonenc::Timestamp now);
    // Only meetings that could be among the `meetingLimit` best are scored, and only their rows
    // that could be shown get excerpts, made in the scoring statement itself.
    [[nodiscard]] static std::expected<std::vector<MeetingSearchResult>, DatabaseError> searchMeetings(
        Connection& connection, const ScopedQuery& query, std::int64_t meetingLimit, std::int64_t snippetsPerMeeting,
        jsonenc::Timestamp now);

    // --- Assistant dictionary and template operations ---------------------------------------

    [[nodiscard]] std::expected<AssistantDictionaryPage, AssistantDictionaryFailure> assistantDictionaryPage(
        const WorkspaceID& workspace, std::int64_t page, std::int64_t pageSize);
    // Creates the term, or updates the one named by `termID` (else the one of its canonical
    // identity); `changed` is false when it already was exactly as asked.
    [[nodiscard]] std::expected<AssistantDictionaryUpsertResult, AssistantDictionaryFailure>
    assistantUpsertDictionaryTerm(const WorkspaceID& workspace, const std::optional<std::string>& termID,
                                  std::string_view canonicalText, const std::vector<std::string>& variants,
                                  bool isEnabled, jsonenc::Timestamp updatedAt);
    [[nodiscard]] std::expected<AssistantTemplatePage, AssistantTemplateFailure> assistantTemplatePage(
        const WorkspaceID& workspace, std::int64_t page, std::int64_t pageSize);
    [[nodiscard]] std::expected<AssistantTemplateRecord, AssistantTemplateFailure> assistantTemplate(
        std::string_view id, const WorkspaceID& workspace);
    // A write quotes the revision it read; the update always moves updated_at, so the next
    // revision differs even within the same millisecond.
    [[nodiscard]] std::expected<AssistantTemplateUpsertResult, AssistantTemplateFailure>
    assistantUpsertProtocolTemplate(const WorkspaceID& workspace, const std::optional<std::string>& templateID,
                                    const std::optional<std::string>& expectedRevision,
                                    const AssistantTemplateWrite& write, jsonenc::Timestamp updatedAt);
    // The time a template write stores: `given`, or one millisecond after `stored` when
    // `given` is not later, so a revision read from updated_at always moves.
    static jsonenc::Timestamp movedUpdatedAt(jsonenc::Timestamp stored, jsonenc::Timestamp given);

    [[nodiscard]] std::expected<std::vector<AssistantWorkspaceRecord>, MeetingsDatabaseError> assistantWorkspaces();
    // Newest first; filters and pages checked before the database is touched.
    [[nodiscard]] std::expected<AssistantMeetingPage, AssistantMeetingPageFailure> assistantMeetingPage(
        const WorkspaceID& workspace, std::int64_t page, std::int64_t pageSize, const AssistantMeetingFilters& filters);
    // A page of turns from the start, around an anchor of an assistant search, or on from a
    // cursor; anchors and cursors of an older transcript revision are stale.
    [[nodiscard]] std::expected<AssistantTranscriptPage, AssistantTranscriptFailure> assistantMeetingTranscript(
        std::string_view slug, const std::optional<AssistantTranscriptAnchor>& anchor, std::int64_t before,
        std::int64_t after, const std::optional<std::string>& cursor, std::int64_t limit);
    // Titles, summaries and transcripts searched as three groups that page on their own, in
    // one snapshot. A query without a letter or digit gives three empty groups.
    [[nodiscard]] std::expected<AssistantGlobalSearchPage, AssistantMeetingPageFailure> assistantSearch(
        std::string_view query, const WorkspaceID& workspace, std::optional<jsonenc::Timestamp> startedAfter,
        std::optional<jsonenc::Timestamp> startedBefore, std::int64_t limit, const AssistantSearchCursors& cursors,
        jsonenc::Timestamp now);
    // At most two cleaned excerpts of the summary body around the query's words, else the
    // first two fallback texts.
    static std::vector<std::string> summaryOccurrences(const std::optional<std::string>& markdown, std::string_view query,
                                                       const std::vector<std::string>& fallback);
    // The condition of a meeting list and its values, in placeholder order.
    static std::pair<std::string, std::vector<SqlValue>> assistantMeetingFilterQuery(const WorkspaceID& workspace,
                                                                                    const AssistantMeetingFilters& filters);

    [[nodiscard]] std::expected<std::optional<AssistantSummaryRecord>, MeetingsDatabaseError> assistantSummary(
        std::string_view slug);
    // Empty (and nothing read) for no slugs, more than 20, or one slug twice.
    [[nodiscard]] std::expected<std::map<std::string, AssistantSummaryRecord>, MeetingsDatabaseError>
    assistantSummaries(const std::vector<std::string>& slugs);
    // A manual rename: title provenance becomes manual and the search rows follow. Nothing
    // when no meeting has the slug.
    [[nodiscard]] std::expected<std::optional<AssistantMeetingRenameResult>, AssistantRenameFailure>
    assistantRenameMeeting(std::string_view slug, std::string_view title, jsonenc::Timestamp updatedAt);

    // --- Ask index ------------------------------------------------------------------------------

    // The meeting's chunks and state become exactly these, in one write; a state row with no
    // chunks marks a meeting without text as indexed.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> replaceAskIndex(
        std::string_view meetingID, const std::vector<AskEmbeddedChunk>& embedded, std::int64_t chunkerVersion,
        std::string_view modelID, jsonenc::Timestamp now);
    // The same, only while the meeting's turns are still `chunkedTurns` (read in the same write):
    // false, and nothing written, when the transcript changed after it was chunked.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> replaceAskIndex(
        std::string_view meetingID, const std::vector<AskEmbeddedChunk>& embedded, std::int64_t chunkerVersion,
        std::string_view modelID, jsonenc::Timestamp now, const std::vector<TranscriptTurnRow>& chunkedTurns);
    // Inside the caller's write: a transcript replacement and a purge make the meeting stale.
    [[nodiscard]] static std::expected<void, DatabaseError> deleteAskIndex(Connection& connection,
                                                                          std::string_view meetingID);
    // Meetings to (re)index, newest first, across workspaces.
    [[nodiscard]] std::expected<std::vector<std::string>, MeetingsDatabaseError> askStaleMeetingIDs(
        std::int64_t chunkerVersion, std::string_view modelID, std::optional<std::int64_t> limit);
    [[nodiscard]] std::expected<AskIndexCoverage, MeetingsDatabaseError> askIndexCoverage(std::int64_t chunkerVersion,
                                                                                          std::string_view modelID);
    [[nodiscard]] std::expected<std::optional<std::string>, MeetingsDatabaseError> meetingID(std::string_view slug);
    [[nodiscard]] std::expected<std::vector<AskChunkSpan>, MeetingsDatabaseError> askChunkSpans(
        std::string_view meetingID);
    [[nodiscard]] std::expected<std::vector<AskVector>, MeetingsDatabaseError> askVectors(
        std::int64_t chunkerVersion, std::string_view modelID, const WorkspaceID& workspace);
    // The same rows one at a time, none kept, for a scan that needs only a few of them: the
    // visitor sees the stored bytes (little-endian 32-bit floats) only during its call.
    using AskVectorVisitor =
        std::function<void(std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> vector)>;
    // Meetings are read newest first, each meeting's windows by idx.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> scanAskVectors(std::int64_t chunkerVersion,
                                                                          std::string_view modelID,
                                                                          const WorkspaceID& workspace,
                                                                          const AskVectorVisitor& onVector);
    // The same scan split in one share per visitor, read side by side on the read-only
    // connections; visitor i is called only from share i's thread. Shares take whole meetings in
    // the scan's order, about as many windows each, so share 0's rows, then share 1's, … are the
    // rows of scanAskVectors in its order. One visitor, the in-memory database, or read
    // connections that cannot be opened: the database's own connection reads them all.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> scanAskVectorsInShares(
        std::int64_t chunkerVersion, std::string_view modelID, const WorkspaceID& workspace,
        std::span<const AskVectorVisitor> visitors);
    // How many shares a scan uses by default: one per read connection.
    static std::size_t defaultReadShares() { return ReadConnections::defaultCount(); }
    // How many read-only connections are open (opened on the first scan in shares, then kept).
    std::size_t openReadConnections() const { return m_readers ? m_readers->openCount() : 0; }
    // In the order of the addresses; addresses without a chunk are skipped.
    [[nodiscard]] std::expected<std::vector<AskRetrievedChunk>, MeetingsDatabaseError> askRetrievedChunks(
        const std::vector<AskChunkAddress>& addresses);
    // The library search over transcripts (up to `meetingLimit` meetings, best first, and
    // `snippetsPerMeeting` excerpts each), each found meeting with its row id and window spans,
    // all in one read: what searchMeetings, meetingID and askChunkSpans give one after another.
    [[nodiscard]] std::expected<std::vector<AskLexicalHit>, MeetingsDatabaseError> askLexicalHits(
        std::string_view question, const WorkspaceID& workspace, std::int64_t meetingLimit,
        std::int64_t snippetsPerMeeting, jsonenc::Timestamp now);
    // One read transaction over the Ask index, on a read connection when there is one, with the
    // vectors kept between questions; one question at a time holds them.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> readAskIndex(
        const std::function<std::expected<void, DatabaseError>(AskIndexSnapshot&)>& work);
    // At most this many bytes of vectors are kept; 0 keeps none.
    static constexpr std::size_t defaultAskVectorBudget = std::size_t {256} << 20;
    void setAskVectorBudget(std::size_t bytes);
    std::size_t keptAskVectorBytes() const;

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

    // --- Meeting reads ----------------------------------------------------------------------
    // Lookups match byte for byte (letter case counts) and look across all workspaces.

    struct MeetingFiles {
        MeetingRow meeting;
        std::vector<ArtifactRow> artifacts;
        friend bool operator==(const MeetingFiles&, const MeetingFiles&) = default;
    };
    enum class MeetingKey { slug, id, opsKey };

    // Newest first (started_at, then slug, both descending).
    [[nodiscard]] std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> allMeetings(const WorkspaceID& workspace);
    [[nodiscard]] std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> meeting(MeetingKey key,
                                                                                          std::string_view value);
    [[nodiscard]] std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> meetingBySlug(std::string_view slug)
    {
        return meeting(MeetingKey::slug, slug);
    }
    [[nodiscard]] std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> meetingByID(std::string_view id)
    {
        return meeting(MeetingKey::id, id);
    }
    [[nodiscard]] std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> meetingByOpsKey(std::string_view opsKey)
    {
        return meeting(MeetingKey::opsKey, opsKey);
    }
    // The meeting of the first file row with that path.
    [[nodiscard]] std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> meetingForArtifactRelPath(
        std::string_view relPath);
    // Ops key to slug for the meetings that have one of the keys.
    [[nodiscard]] std::expected<std::map<std::string, std::string>, MeetingsDatabaseError> slugsByOpsKey(
        std::span<const std::string> opsKeys);
    [[nodiscard]] std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> artifacts(std::string_view meetingID);
    // Meetings with at least one audio file, newest first, each with its audio file rows.
    [[nodiscard]] std::expected<std::vector<MeetingFiles>, MeetingsDatabaseError> meetingsWithAudio();
    // Finished meetings with a transcript that started before `before`, oldest first.
    [[nodiscard]] std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> meetingsEligibleForAudioExpiry(
        jsonenc::Timestamp before);
    // True when this call set the stamp; the first stamp is never moved.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> markAudioPurged(std::string_view meetingID,
                                                                             jsonenc::Timestamp at);
    // The kinds whose files are a meeting's audio: mix, app, app_raw, mic and the working copies.
    static const std::set<ArtifactKind>& audioKinds();

    [[nodiscard]] static std::expected<std::vector<MeetingRow>, DatabaseError> allMeetings(Connection& connection,
                                                                                           const WorkspaceID& workspace);
    [[nodiscard]] static std::expected<std::optional<MeetingRow>, DatabaseError> meeting(Connection& connection,
                                                                                         MeetingKey key,
                                                                                         std::string_view value);
    [[nodiscard]] static std::expected<std::vector<ArtifactRow>, DatabaseError> artifacts(Connection& connection,
                                                                                          std::string_view meetingID);
    // Every meeting row, in the table's order.
    [[nodiscard]] static std::expected<std::vector<MeetingRow>, DatabaseError> allMeetingRows(Connection& connection);
    // The meeting with that slug in that workspace.
    [[nodiscard]] static std::expected<std::optional<MeetingRow>, DatabaseError> meeting(Connection& connection,
                                                                                         std::string_view slug,
                                                                                         const WorkspaceID& workspace);
    // The workspace of the meeting with that id; none when there is no such meeting.
    [[nodiscard]] static std::expected<std::optional<WorkspaceID>, DatabaseError> workspaceOfMeeting(
        Connection& connection, std::string_view meetingID);

    // --- Facts the meetings list reads once per load ------------------------------------------

    // Ids of meetings with diarization segments.
    [[nodiscard]] std::expected<std::set<std::string>, MeetingsDatabaseError> meetingIDsWithDiarization();
    // Slugs with a naming session waiting for names.
    [[nodiscard]] std::expected<std::set<std::string>, MeetingsDatabaseError> slugsAwaitingSpeakerNames();
    // Ids of meetings whose speakers were reviewed in another workspace than the meeting's.
    [[nodiscard]] std::expected<std::set<std::string>, MeetingsDatabaseError> meetingIDsWithSpeakersReviewedElsewhere();
    // Ids of meetings whose every speaker review kept the suggested saved voice.
    [[nodiscard]] std::expected<std::set<std::string>, MeetingsDatabaseError> meetingIDsNamedFromSavedVoices();

    [[nodiscard]] static std::expected<std::set<std::string>, DatabaseError> meetingIDsWithDiarization(
        Connection& connection);
    [[nodiscard]] static std::expected<std::set<std::string>, DatabaseError> slugsAwaitingSpeakerNames(
        Connection& connection);
    [[nodiscard]] static std::expected<std::set<std::string>, DatabaseError> meetingIDsWithSpeakersReviewedElsewhere(
        Connection& connection);
    [[nodiscard]] static std::expected<std::set<std::string>, DatabaseError> meetingIDsNamedFromSavedVoices(
        Connection& connection);

    // --- Workspaces and corrections ------------------------------------------------------------

    // Every workspace by sort order, then id.
    [[nodiscard]] std::expected<std::vector<WorkspaceRecord>, MeetingsDatabaseError> workspaces();
    // A meeting's transcript corrections by turn, then by position in the corrected text.
    [[nodiscard]] std::expected<std::vector<TranscriptCorrectionRow>, MeetingsDatabaseError> corrections(
        std::string_view meetingID);

    // --- Titles and summary language -----------------------------------------------------------
    // Each is one write; after a title change the meeting's search rows are rebuilt in it.

    // A title typed by the user: ends any pending undo and marks the title as chosen by a person.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> updateTitle(std::string_view slug, std::string_view title,
                                                                         jsonenc::Timestamp updatedAt);
    // A suggestion applied by the pipeline; never over a person's title, nor over a pending one.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> applySuggestedTitle(
        std::string_view slug, std::string_view title, std::string_view previousTitle, jsonenc::Timestamp updatedAt,
        const std::optional<OutputProvenance>& provenance);
    // A suggestion the user asked for: replaces any title and keeps the current one for undo.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> replaceTitleWithSuggestion(
        std::string_view slug, std::string_view title, jsonenc::Timestamp updatedAt, const OutputProvenance& provenance);
    // Puts the title an AI title replaced back.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> restoreAutoTitle(std::string_view slug,
                                                                              jsonenc::Timestamp updatedAt);
    // The chosen summary language; the first call also records `defaultLanguage` as the language
    // the stored summary is in.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> updateProtocolLanguage(std::string_view slug,
                                                                                    std::string_view language,
                                                                                    std::string_view defaultLanguage,
                                                                                    jsonenc::Timestamp updatedAt);

    // --- Turns, segments and speaker-profile repairs -------------------------------------------

    [[nodiscard]] std::expected<std::vector<TranscriptTurnRow>, MeetingsDatabaseError> turns(std::string_view meetingID);
    [[nodiscard]] std::expected<std::vector<TranscriptSourceSegmentRow>, MeetingsDatabaseError> sourceSegments(
        std::string_view meetingID);
    [[nodiscard]] std::expected<std::vector<DiarizationSegmentRow>, MeetingsDatabaseError> diarizationSegments(
        std::string_view meetingID);
    // The meeting's rows of that table become exactly `segments` (inserted as given, in order).
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> replaceSourceSegments(
        std::string_view meetingID, std::span<const TranscriptSourceSegmentRow> segments);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> replaceDiarizationSegments(
        std::string_view meetingID, std::span<const DiarizationSegmentRow> segments);
    [[nodiscard]] static std::expected<void, DatabaseError> replaceSourceSegments(
        Connection& connection, std::string_view meetingID, std::span<const TranscriptSourceSegmentRow> segments);
    [[nodiscard]] static std::expected<void, DatabaseError> replaceDiarizationSegments(
        Connection& connection, std::string_view meetingID, std::span<const DiarizationSegmentRow> segments);
    // The whole queue, pending and failed alike, oldest first.
    [[nodiscard]] std::expected<std::vector<SpeakerProfileRepairRow>, MeetingsDatabaseError>
    pendingSpeakerProfileRepairs();
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> deleteSpeakerProfileRepair(std::string_view id);

    // --- Capture evidence and stored recording files ------------------------------------------

    // The first meeting (table order) whose readable evidence names that capture session.
    [[nodiscard]] std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> meetingForCaptureSession(
        const QUuid& sessionID);
    // Meetings whose app track survives only as a local raw file, with all their file rows.
    [[nodiscard]] std::expected<std::vector<MeetingFiles>, MeetingsDatabaseError> rawAppRepairCandidates();
    // Registers rebuilt files and new evidence together; nothing for an unknown meeting.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> registerRawAppRepair(std::string_view meetingID,
                                                                                 const RecordingStoreIngested& files,
                                                                                 const CaptureEvidence& evidence);
    // Stores `evidence` with the history of the stored one; updated_at stays. Nothing for an
    // unknown meeting.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> updateCaptureEvidence(std::string_view meetingID,
                                                                                  const CaptureEvidence& evidence);
    // For every kind in `files`, the meeting keeps exactly the row of the last file of that kind.
    [[nodiscard]] static std::expected<void, MeetingsDatabaseError> replaceStoredFileArtifacts(
        Connection& connection, std::string_view meetingID, std::span<const RecordingStoreIngested::File> files);

    // --- Pending imports -----------------------------------------------------------------------

    // The record and the file rows of its stored copies, in one write.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> saveImport(const MeetingImport& record);
    // One record that does not decode fails the whole read.
    [[nodiscard]] std::expected<std::vector<MeetingImport>, MeetingsDatabaseError> imports();
    [[nodiscard]] std::expected<std::optional<MeetingImport>, MeetingsDatabaseError> pendingImport(
        std::string_view slug);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> removeImport(std::string_view meetingID);
    // Meetings whose import is not ready yet.
    [[nodiscard]] std::expected<std::set<std::string>, MeetingsDatabaseError> incompleteImportIDs();
    [[nodiscard]] static std::expected<std::vector<MeetingImport>, MeetingsDatabaseError> imports(
        Connection& connection);

    // --- Record-only meetings ------------------------------------------------------------------

    struct RecordOnlyMeta {
        std::string title;
        std::string appName;
    };
    struct CaptureSpan {
        jsonenc::Timestamp startedAt {};
        jsonenc::Timestamp stoppedAt {};
    };
    // A complete meeting without transcript or summary, with the stored files; returns its slug.
    [[nodiscard]] std::expected<std::string, MeetingsDatabaseError> upsertRecordOnlyMeeting(
        const RecordOnlyMeta& meta, const CaptureSpan& span, std::span<const RecordingStoreIngested::File> files,
        const WorkspaceID& workspace, const std::optional<CaptureEvidence>& captureEvidence, MeetingOrigin origin,
        const QUuid& meetingID, jsonenc::Timestamp now);

    // --- Working-audio bookkeeping ---------------------------------------------------------------

    struct WorkingAudioCursor {
        std::string meetingID;
        std::string kind;
        std::string relPath;
        friend bool operator==(const WorkingAudioCursor&, const WorkingAudioCursor&) = default;
    };
    struct WorkingAudioCandidate {
        ArtifactRow artifact;  // meeting id, kind and path only
        bool cleanupPending = false;
        friend bool operator==(const WorkingAudioCandidate&, const WorkingAudioCandidate&) = default;
    };

    // True only when no file, transfer, cache, external copy or identity row names the path.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> canCleanOrphanWorkingAudio(std::string_view relPath);
    // True while the file's meeting exists.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> canCleanWorkingAudio(const ArtifactRow& artifact);
    // The "cleanup" journal row, written before the file is removed.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> beginWorkingAudioCleanup(const ArtifactRow& artifact);
    // After the removal: the rows of a file that was the only copy go; the journal row goes.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> settleWorkingAudioCleanup(const ArtifactRow& artifact);
    // 16 kHz working files to reconcile, keyset-paged after `after`.
    [[nodiscard]] std::expected<std::vector<WorkingAudioCandidate>, MeetingsDatabaseError> workingAudioCandidates(
        const std::optional<WorkingAudioCursor>& after, std::int64_t limit);

    // A gone meeting's working files still to remove: a naming-session row in review state
    // "cleanup" keyed by the meeting's slug, its payload a JSON object of kind text → path.
    struct OrphanWorkingAudioSession {
        std::string slug;
        std::map<std::string, std::string> paths;
        friend bool operator==(const OrphanWorkingAudioSession&, const OrphanWorkingAudioSession&) = default;
    };
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> saveOrphanWorkingAudioCleanup(
        std::string_view slug, const std::map<std::string, std::string>& paths, jsonenc::Timestamp now);
    // Ordered by slug, after `after` when given; a row whose payload does not decode is left out.
    [[nodiscard]] std::expected<std::vector<OrphanWorkingAudioSession>, MeetingsDatabaseError>
    orphanWorkingAudioCleanupSessions(const std::optional<std::string>& after, std::int64_t limit);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> deleteOrphanWorkingAudioCleanup(std::string_view slug);

    // --- Job metadata ---------------------------------------------------------------------------

    // The table becomes exactly these jobs; a job's stored workspace and evidence survive a save
    // that lacks them. A workspace that no longer exists is not saved.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> replaceJobMeta(std::span<const JobMetaRow> rows);
    [[nodiscard]] std::expected<std::map<std::string, JobMetaRow>, MeetingsDatabaseError> jobMeta();
    // Stores the row, then keeps only the rows of `keeping` and this one.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> recordTerminalJobMeta(const TerminalJobMetaRow& row,
                                                                                  const std::set<std::string>& keeping);
    [[nodiscard]] std::expected<std::map<std::string, std::string>, MeetingsDatabaseError> terminalJobTitles();

    // --- Pipeline ------------------------------------------------------------------------------

    // Moves the meetings and their recognition events to `to` in one write, skipping those
    // already there; returns each moved slug's previous workspace.
    [[nodiscard]] std::expected<std::map<std::string, WorkspaceID>, MeetingMoveError> moveMeetings(
        std::span<const std::string> slugs, const WorkspaceID& to, jsonenc::Timestamp now);

    // --- Speaker review ----------------------------------------------------------------------

    // The meeting's review records become exactly `records`, stamped with `now`; meetingMissing
    // for an unknown meeting, before anything changes.
    [[nodiscard]] std::expected<void, SpeakerReviewSaveError> saveSpeakerReview(
        std::string_view meetingID, std::span<const SpeakerReviewRecord> records, jsonenc::Timestamp now);
    [[nodiscard]] static std::expected<void, SpeakerReviewSaveError> replaceSpeakerReview(
        Connection& connection, std::string_view meetingID, std::span<const SpeakerReviewRecord> records,
        jsonenc::Timestamp now);
    // By label, as text.
    [[nodiscard]] std::expected<std::vector<SpeakerReviewRecord>, MeetingsDatabaseError> speakerReview(
        std::string_view meetingID);
    // The commit of a speaker edit in one write; none (and nothing written) when no meeting has
    // the slug.
    [[nodiscard]] std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>
    replaceTranscriptAndEnqueueProfileRepair(const SpeakerEditCommit& commit);
    // The undo of a speaker edit in one write: the transcript as a new revision, the repair row
    // `profileRepairID` dropped, and review, segments and evidence flag put back exactly as captured.
    [[nodiscard]] std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>
    replaceTranscriptAndSetProfileRepair(std::string_view slug, const TranscriptReplacementView& replacement,
                                         std::string_view profileRepairID, const SpeakerUndoPersistence& speakerState,
                                         jsonenc::Timestamp updatedAt);
    // False for an unknown slug.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> speakerEvidenceNeedsRepair(std::string_view slug);
    [[nodiscard]] std::expected<std::set<std::string>, MeetingsDatabaseError> meetingSlugsNeedingSpeakerEvidence();

    // --- Transcript edits and summary write-back ------------------------------------------------

    // Replaces text, turns and corrections of the meeting with that slug in one write; none when
    // there is no such meeting; transcriptChanged (nothing stored) when the guard fails.
    [[nodiscard]] std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError> replaceTranscript(
        std::string_view slug, const std::string& transcript, const std::vector<TranscriptTurnRow>& turns,
        const std::vector<TranscriptCorrectionRow>& corrections, const std::optional<OutputProvenance>& provenance,
        bool incrementRevision, jsonenc::Timestamp updatedAt, const TranscriptWriteGuard& guard = {});
    // Stores a generated summary only while the transcript is still at `revision`; false otherwise.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> updateProtocol(
        std::string_view slug, const std::string& markdown, std::int64_t revision,
        const std::optional<std::string>& templateID, const std::optional<std::string>& language,
        const std::optional<OutputProvenance>& provenance, jsonenc::Timestamp updatedAt);
    // Manual corrections not linked to the Dictionary, made in at least `minMeetings` meetings.
    [[nodiscard]] std::expected<std::vector<RepeatedCorrection>, MeetingsDatabaseError> repeatedManualCorrections(
        std::int64_t minMeetings, std::int64_t limit);
    [[nodiscard]] static std::expected<std::optional<TranscriptRevisionState>, DatabaseError> revisionState(
        Connection& connection, std::string_view slug);
    // Inside the caller's write, before anything is written.
    [[nodiscard]] static std::expected<void, MeetingsDatabaseError> checkTranscriptGuard(
        Connection& connection, std::string_view meetingID, const TranscriptWriteGuard& guard);
    // --- Where audio lives: identity, copies at destinations, caches, transfers, destinations ---
    // Saving a row updates the row with its key, else inserts it.

    [[nodiscard]] std::expected<std::optional<AudioIdentity>, MeetingsDatabaseError> audioIdentity(
        const ArtifactRow& artifact);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> saveAudioIdentity(const AudioIdentity& identity);
    // By destination id.
    [[nodiscard]] std::expected<std::vector<AudioExternalCopy>, MeetingsDatabaseError> externalCopies(
        const ArtifactRow& artifact);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> confirmExternalCopy(const ArtifactRow& artifact,
                                                                                 std::string_view destinationID,
                                                                                 std::string_view key);
    // File rows of every meeting and kind that name a destination.
    [[nodiscard]] std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> externalAudioArtifacts();
    // Meetings with at least one copy there.
    [[nodiscard]] std::expected<std::int64_t, MeetingsDatabaseError> destinationMeetingCount(
        std::string_view destinationID);
    [[nodiscard]] std::expected<std::vector<AudioCacheEntry>, MeetingsDatabaseError> cacheEntries();
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> registerAudioCache(const ArtifactRow& artifact,
                                                                                jsonenc::Timestamp until);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> forgetAudioCache(const AudioCacheEntry& entry);
    // Every entry with that relative path.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> touchAudioCache(std::string_view relPath,
                                                                             jsonenc::Timestamp until);
    // Runs `install` (which returns a failure or nothing) and records the cache entry in one
    // write, so a copy is never in place without its expiry; nothing runs when the file's row is gone.
    [[nodiscard]] std::expected<AudioCacheInstallOutcome, MeetingsDatabaseError> installAudioCache(
        const ArtifactRow& artifact, jsonenc::Timestamp until, const std::function<std::error_code()>& install);
    // A fetched copy whose bytes hashed to `fetched`, in one write: the digest checked against the
    // file's stored identity (stored as it when there is none and `mayStoreIdentity`), then
    // `install`, the cache entry and the end of the file's "download" intent. Nothing is written
    // unless the outcome is `installed`.
    [[nodiscard]] std::expected<FetchedAudioInstall, MeetingsDatabaseError> installFetchedAudio(
        const ArtifactRow& artifact, const AudioIdentity& fetched, bool mayStoreIdentity, jsonenc::Timestamp until,
        const std::function<std::error_code()>& install);
    // The copy row, the file row's destination columns and an already due cache entry, in one
    // write; false (nothing written) when the file's row is gone.
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> finishAudioMove(const ArtifactRow& artifact,
                                                                             std::string_view destinationID,
                                                                             std::string_view remoteKey,
                                                                             jsonenc::Timestamp at);
    // "upload" intents to `destinationID`, or "download" intents without one; all or none.
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> beginAudioTransfers(
        std::span<const ArtifactRow> artifacts, const std::optional<std::string>& destinationID);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> finishAudioTransfer(const ArtifactRow& artifact,
                                                                                 bool upload);
    // Drops upload and download intents whose file row is gone, then lists them ("cleanup" never).
    [[nodiscard]] std::expected<std::vector<AudioTransferIntent>, MeetingsDatabaseError> pendingAudioTransfers();
    // Oldest first.
    [[nodiscard]] std::expected<std::vector<OffloadDestinationRow>, MeetingsDatabaseError> offloadDestinations();
    [[nodiscard]] std::expected<std::optional<OffloadDestinationRow>, MeetingsDatabaseError> offloadDestination(
        std::string_view id);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> upsertOffloadDestination(const OffloadDestinationRow& row);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> deleteOffloadDestination(std::string_view id);
    // The meeting's audio files on this computer, and those at a destination.
    [[nodiscard]] std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> localAudioArtifacts(
        std::string_view meetingID);
    [[nodiscard]] std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> offloadedAudioArtifacts(
        std::string_view meetingID);
    // Finished meetings with a transcript and a local mix, app or mic file, newest first, every workspace.
    [[nodiscard]] std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> meetingsWithLocalAudioNewestFirst();
    // Of those, the ones that started strictly before `before`.
    [[nodiscard]] std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> meetingsEligibleForAudioOffload(
        jsonenc::Timestamp before);

    // --- Moving meetings: plan, prune, people ---------------------------------------------------------

    // What a move would do, read in one snapshot; refuses as the move would.
    [[nodiscard]] std::expected<MeetingMovePlan, MeetingMoveError> meetingMovePlan(std::span<const std::string> slugs,
                                                                                   const WorkspaceID& to);
    // Marks every live person no saved voice refers to; no reason is stored as "forgotten".
    [[nodiscard]] static std::expected<std::int64_t, DatabaseError> tombstoneUnreferencedPersons(
        Connection& connection, std::optional<PersonDeletionReason> reason, jsonenc::Timestamp now);
    // The basis a tombstoned person was minted on, as an attestation a new person can be minted
    // from; none while the person lives or when there is no such person.
    [[nodiscard]] static std::expected<std::optional<SpeakerAuthorityRecord>, DatabaseError> tombstoneBasis(
        Connection& connection, const std::string& personID);

    // --- Naming sessions --------------------------------------------------------------------
    // A meeting's speaker naming payload while its speakers wait for names ("awaiting") or may
    // still be reviewed ("optional"); "cleanup" rows belong to the working-audio cleanup.

    // A new row starts "awaiting"; an existing one keeps its state and first-save time.
    [[nodiscard]] std::expected<void, NamingSessionError> saveNamingSession(std::string_view slug,
                                                                           std::string_view payload,
                                                                           jsonenc::Timestamp now);
    // namingSessionMissing unless exactly one row changed.
    [[nodiscard]] std::expected<void, NamingSessionError> markSpeakerReviewOptional(std::string_view slug);
    [[nodiscard]] std::expected<std::optional<std::string>, MeetingsDatabaseError> optionalSpeakerReviewPayload(
        std::string_view slug);
    // Whatever the state.
    [[nodiscard]] std::expected<std::optional<std::string>, MeetingsDatabaseError> namingSessionPayload(
        std::string_view slug);
    [[nodiscard]] std::expected<void, MeetingsDatabaseError> deleteNamingSessionUnlessCleanup(std::string_view slug);
    // Sessions first saved before the cut-off, oldest first; never a "cleanup" row.
    [[nodiscard]] std::expected<std::vector<ExpiredNamingSession>, MeetingsDatabaseError> namingSessions(
        jsonenc::Timestamp lastUpdatedBefore);

private:
    [[nodiscard]] static std::expected<void, MeetingsDatabaseError> migrateOrRefuse(DatabaseQueue& queue,
                                                                                   const MigrationObserver& progress);
    void seedBuiltInTemplates();
    static std::shared_ptr<AskVectorKeep> makeAskVectorKeep();
    [[nodiscard]] std::expected<bool, MeetingsDatabaseError> setProtocolTemplateFlag(std::string_view column,
                                                                                     bool value, std::string_view id,
                                                                                     jsonenc::Timestamp updatedAt);

    std::unique_ptr<DatabaseQueue> m_dbQueue;
    // Declared after the queue so they close first: the writer's close then folds the log in.
    std::unique_ptr<ReadConnections> m_readers;
    // The Ask vectors kept between questions.
    std::shared_ptr<AskVectorKeep> m_askKeep;
};
