// The schema of the meetings database: append-only migrations. A released migration never
// changes what it does; files record which identifiers they have applied.

#include "Meetings/Database/MeetingsDatabase.h"

#include <algorithm>

namespace {

Migration sql(std::string identifier, std::string_view statements)
{
    return Migration {std::move(identifier),
                      [statements](Connection& connection) { return connection.execute(statements); }};
}

constexpr std::string_view v1 = R"sql(
CREATE TABLE meeting (
    id TEXT PRIMARY KEY NOT NULL,
    slug TEXT NOT NULL,
    title TEXT NOT NULL,
    app_name TEXT,
    started_at TEXT NOT NULL,
    completed_at TEXT,
    duration_seconds REAL,
    participants TEXT NOT NULL DEFAULT '[]',
    languages TEXT,
    engine TEXT,
    diarizer_mode TEXT,
    warnings TEXT NOT NULL DEFAULT '[]',
    origin TEXT NOT NULL,
    transcript_md TEXT,
    protocol_md TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX meeting_slug_idx ON meeting(slug);
CREATE TABLE artifact (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    rel_path TEXT NOT NULL,
    PRIMARY KEY (meeting_id, kind, rel_path)
);
)sql";

constexpr std::string_view v2 = R"sql(
CREATE TABLE transcript_turn (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    start_seconds REAL NOT NULL,
    speaker TEXT NOT NULL DEFAULT '',
    text TEXT NOT NULL,
    PRIMARY KEY (meeting_id, idx)
);
)sql";

constexpr std::string_view v3 = R"sql(
ALTER TABLE meeting ADD COLUMN transcript_revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE meeting ADD COLUMN protocol_revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE meeting ADD COLUMN protocol_stale INTEGER NOT NULL DEFAULT 0;
ALTER TABLE transcript_turn ADD COLUMN raw_text TEXT NOT NULL DEFAULT '';
UPDATE transcript_turn SET raw_text = text;
CREATE TABLE terminology_entry (
    id TEXT PRIMARY KEY NOT NULL,
    canonical_text TEXT NOT NULL,
    is_enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE terminology_variant (
    id TEXT PRIMARY KEY NOT NULL,
    entry_id TEXT NOT NULL REFERENCES terminology_entry(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    normalized_text TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (entry_id, normalized_text),
    UNIQUE (normalized_text)
);
CREATE INDEX terminology_variant_entry_idx ON terminology_variant(entry_id);
CREATE TABLE transcript_correction (
    id TEXT PRIMARY KEY NOT NULL,
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    turn_idx INTEGER NOT NULL,
    terminology_entry_id TEXT REFERENCES terminology_entry(id) ON DELETE SET NULL,
    terminology_variant_id TEXT REFERENCES terminology_variant(id) ON DELETE SET NULL,
    origin TEXT NOT NULL,
    original_text TEXT NOT NULL,
    replacement_text TEXT NOT NULL,
    source_utf16_start INTEGER NOT NULL,
    source_utf16_length INTEGER NOT NULL,
    corrected_utf16_start INTEGER NOT NULL,
    corrected_utf16_length INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX transcript_correction_meeting_turn_idx ON transcript_correction(meeting_id, turn_idx);
)sql";

constexpr std::string_view v4 = R"sql(
CREATE TABLE transcript_source_segment (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    start_seconds REAL NOT NULL,
    end_seconds REAL NOT NULL,
    text TEXT NOT NULL,
    source_track TEXT NOT NULL,
    PRIMARY KEY (meeting_id, idx)
);
CREATE TABLE speaker_profile_repair (
    id TEXT PRIMARY KEY NOT NULL,
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    payload_json TEXT NOT NULL,
    status TEXT NOT NULL,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX speaker_profile_repair_status_idx ON speaker_profile_repair(status);
)sql";

constexpr std::string_view v5 = R"sql(
CREATE TABLE diarization_segment (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    source_track TEXT NOT NULL,
    start_seconds REAL NOT NULL,
    end_seconds REAL NOT NULL,
    speaker TEXT NOT NULL,
    PRIMARY KEY (meeting_id, idx)
);
CREATE TABLE speaker_chunk_embedding (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    source_track TEXT NOT NULL,
    start_seconds REAL NOT NULL,
    end_seconds REAL NOT NULL,
    speaker TEXT NOT NULL,
    embedding BLOB NOT NULL,
    PRIMARY KEY (meeting_id, idx)
);
)sql";

constexpr std::string_view v6 = R"sql(
CREATE TABLE speaker_profile (
    name TEXT PRIMARY KEY NOT NULL,
    centroid BLOB,
    centroid_sample_count INTEGER NOT NULL DEFAULT 0,
    last_used TEXT,
    use_count INTEGER NOT NULL DEFAULT 0,
    is_synthetic INTEGER NOT NULL DEFAULT 0,
    legacy_baseline_json TEXT
);
CREATE TABLE speaker_recent_sample (
    name TEXT NOT NULL REFERENCES speaker_profile(name) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    embedding BLOB NOT NULL,
    PRIMARY KEY (name, idx)
);
CREATE TABLE speaker_confirmation (
    name TEXT NOT NULL REFERENCES speaker_profile(name) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    id TEXT NOT NULL,
    source_meeting_slug TEXT,
    cluster_id TEXT NOT NULL,
    embedding BLOB NOT NULL,
    speaking_time REAL NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (name, idx)
);
)sql";

constexpr std::string_view v7 = R"sql(
CREATE TABLE naming_session (
    slug TEXT PRIMARY KEY NOT NULL,
    payload TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

constexpr std::string_view v8 = R"sql(
CREATE TABLE job_meta (
    job_id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    app_name TEXT NOT NULL,
    participants TEXT NOT NULL
);
)sql";

constexpr std::string_view v9 = R"sql(
CREATE TABLE terminal_job_meta (
    job_id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL
);
)sql";

constexpr std::string_view v10 = R"sql(
CREATE TABLE recognition_event (
    id INTEGER PRIMARY KEY,
    job_id TEXT NOT NULL,
    meeting_title TEXT NOT NULL,
    track TEXT NOT NULL,
    label TEXT NOT NULL,
    auto_name TEXT,
    user_name TEXT,
    action TEXT NOT NULL,
    top_candidates TEXT,
    occurred_at TEXT NOT NULL
);
CREATE INDEX recognition_event_occurred_idx ON recognition_event(occurred_at);
)sql";

constexpr std::string_view v11 = R"sql(
ALTER TABLE artifact ADD COLUMN key_id TEXT;
ALTER TABLE artifact ADD COLUMN nonce_base BLOB;
ALTER TABLE artifact ADD COLUMN chunk_size INTEGER;
ALTER TABLE artifact ADD COLUMN plaintext_size INTEGER;
)sql";

constexpr std::string_view v12 = R"sql(
ALTER TABLE meeting ADD COLUMN title_auto TEXT;
)sql";

constexpr std::string_view v13 = R"sql(
CREATE VIRTUAL TABLE meeting_search USING fts5(
    meeting_id UNINDEXED,
    field UNINDEXED,
    idx UNINDEXED,
    start_seconds UNINDEXED,
    speaker,
    content,
    tokenize = 'unicode61 remove_diacritics 2'
);
INSERT INTO meeting_search (meeting_id, field, idx, start_seconds, speaker, content)
    SELECT id, 'title', -1, NULL, '', title FROM meeting;
INSERT INTO meeting_search (meeting_id, field, idx, start_seconds, speaker, content)
    SELECT id, 'participants', -1, NULL, '', participants FROM meeting
    WHERE participants IS NOT NULL AND participants <> '[]';
INSERT INTO meeting_search (meeting_id, field, idx, start_seconds, speaker, content)
    SELECT id, 'protocol', -1, NULL, '', protocol_md FROM meeting
    WHERE protocol_md IS NOT NULL AND protocol_md <> '';
INSERT INTO meeting_search (meeting_id, field, idx, start_seconds, speaker, content)
    SELECT meeting_id, 'transcript', idx, start_seconds, speaker, text FROM transcript_turn;
)sql";

constexpr std::string_view v14 = R"sql(
ALTER TABLE meeting ADD COLUMN ops_key TEXT;
UPDATE meeting SET ops_key = lower(hex(randomblob(16))) WHERE ops_key IS NULL;
CREATE UNIQUE INDEX meeting_ops_key_idx ON meeting(ops_key);
)sql";

constexpr std::string_view v15 = R"sql(
CREATE TABLE protocol_template (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    template_description TEXT NOT NULL,
    prompt_fragment TEXT NOT NULL,
    is_built_in INTEGER NOT NULL DEFAULT 0,
    is_enabled INTEGER NOT NULL DEFAULT 1,
    auto_detect INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
ALTER TABLE meeting ADD COLUMN protocol_template_id TEXT;
ALTER TABLE meeting ADD COLUMN protocol_template_source TEXT;
)sql";

constexpr std::string_view v16 = R"sql(
ALTER TABLE meeting ADD COLUMN protocol_template_applied_id TEXT;
UPDATE meeting SET protocol_template_applied_id = protocol_template_id
    WHERE protocol_md IS NOT NULL AND protocol_md <> '';
)sql";

constexpr std::string_view v17 = R"sql(
CREATE TABLE ask_chunk (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    idx INTEGER NOT NULL,
    turn_start_idx INTEGER NOT NULL,
    turn_end_idx INTEGER NOT NULL,
    start_seconds REAL NOT NULL,
    speakers TEXT NOT NULL,
    text TEXT NOT NULL,
    vector BLOB NOT NULL,
    PRIMARY KEY (meeting_id, idx)
);
CREATE TABLE ask_index_state (
    meeting_id TEXT PRIMARY KEY NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    chunker_version INTEGER NOT NULL,
    embed_model_id TEXT NOT NULL,
    chunk_count INTEGER NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

// Workspaces. Relies on foreign keys being off (a REFERENCES column with a non-NULL default
// is added) and on legacy renames, which leave other tables' references naming the table
// that is created again under the old name.
constexpr std::string_view v18 = R"sql(
CREATE TABLE workspace (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    color TEXT NOT NULL,
    sort_order INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
INSERT INTO workspace (id, name, color, sort_order, created_at, updated_at)
    VALUES ('personal', 'Personal', 'graphite', 0,
            strftime('%Y-%m-%d %H:%M:%f', 'now'), strftime('%Y-%m-%d %H:%M:%f', 'now'));
ALTER TABLE meeting ADD COLUMN workspace_id TEXT NOT NULL DEFAULT 'personal' REFERENCES workspace(id);
CREATE INDEX meeting_workspace_idx ON meeting(workspace_id);

ALTER TABLE speaker_profile RENAME TO speaker_profile_pre_v18;
ALTER TABLE speaker_recent_sample RENAME TO speaker_recent_sample_pre_v18;
ALTER TABLE speaker_confirmation RENAME TO speaker_confirmation_pre_v18;
CREATE TABLE speaker_profile (
    workspace_id TEXT NOT NULL REFERENCES workspace(id),
    name TEXT NOT NULL,
    centroid BLOB,
    centroid_sample_count INTEGER NOT NULL DEFAULT 0,
    last_used TEXT,
    use_count INTEGER NOT NULL DEFAULT 0,
    is_synthetic INTEGER NOT NULL DEFAULT 0,
    legacy_baseline_json TEXT,
    PRIMARY KEY (workspace_id, name)
);
CREATE TABLE speaker_recent_sample (
    workspace_id TEXT NOT NULL,
    name TEXT NOT NULL,
    idx INTEGER NOT NULL,
    embedding BLOB NOT NULL,
    PRIMARY KEY (workspace_id, name, idx),
    FOREIGN KEY (workspace_id, name) REFERENCES speaker_profile(workspace_id, name) ON DELETE CASCADE
);
CREATE TABLE speaker_confirmation (
    workspace_id TEXT NOT NULL,
    name TEXT NOT NULL,
    idx INTEGER NOT NULL,
    id TEXT NOT NULL,
    source_meeting_slug TEXT,
    cluster_id TEXT NOT NULL,
    embedding BLOB NOT NULL,
    speaking_time REAL NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (workspace_id, name, idx),
    FOREIGN KEY (workspace_id, name) REFERENCES speaker_profile(workspace_id, name) ON DELETE CASCADE
);
INSERT INTO speaker_profile (workspace_id, name, centroid, centroid_sample_count, last_used, use_count,
                             is_synthetic, legacy_baseline_json)
    SELECT 'personal', name, centroid, centroid_sample_count, last_used, use_count, is_synthetic, legacy_baseline_json
    FROM speaker_profile_pre_v18;
INSERT INTO speaker_recent_sample (workspace_id, name, idx, embedding)
    SELECT 'personal', name, idx, embedding FROM speaker_recent_sample_pre_v18;
INSERT INTO speaker_confirmation (workspace_id, name, idx, id, source_meeting_slug, cluster_id, embedding,
                                  speaking_time, created_at)
    SELECT 'personal', name, idx, id, source_meeting_slug, cluster_id, embedding, speaking_time, created_at
    FROM speaker_confirmation_pre_v18;
DROP TABLE speaker_confirmation_pre_v18;
DROP TABLE speaker_recent_sample_pre_v18;
DROP TABLE speaker_profile_pre_v18;

ALTER TABLE terminology_entry ADD COLUMN workspace_id TEXT NOT NULL DEFAULT 'personal' REFERENCES workspace(id);
ALTER TABLE terminology_variant RENAME TO terminology_variant_pre_v18;
DROP INDEX terminology_variant_entry_idx;
CREATE TABLE terminology_variant (
    id TEXT PRIMARY KEY NOT NULL,
    entry_id TEXT NOT NULL REFERENCES terminology_entry(id) ON DELETE CASCADE,
    workspace_id TEXT NOT NULL DEFAULT 'personal' REFERENCES workspace(id),
    text TEXT NOT NULL,
    normalized_text TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (entry_id, normalized_text),
    UNIQUE (workspace_id, normalized_text)
);
INSERT INTO terminology_variant (id, entry_id, workspace_id, text, normalized_text, created_at)
    SELECT id, entry_id, 'personal', text, normalized_text, created_at FROM terminology_variant_pre_v18;
DROP TABLE terminology_variant_pre_v18;
CREATE INDEX terminology_variant_entry_idx ON terminology_variant(entry_id);

ALTER TABLE protocol_template ADD COLUMN workspace_id TEXT REFERENCES workspace(id);
UPDATE protocol_template SET workspace_id = 'personal' WHERE is_built_in = 0;

ALTER TABLE recognition_event ADD COLUMN workspace_id TEXT NOT NULL DEFAULT 'personal' REFERENCES workspace(id);
CREATE INDEX recognition_event_workspace_idx ON recognition_event(workspace_id, occurred_at);

ALTER TABLE job_meta ADD COLUMN workspace_id TEXT REFERENCES workspace(id);
)sql";

constexpr std::string_view v19 = R"sql(
DROP TABLE IF EXISTS speaker_chunk_embedding;
)sql";

// People: every saved voice gets a person; profiles are inserted before their persons.
constexpr std::string_view v20 = R"sql(
CREATE TABLE person (
    id TEXT PRIMARY KEY NOT NULL,
    workspace_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    basis_type TEXT NOT NULL,
    basis_recorded_at TEXT NOT NULL,
    basis_evidence TEXT,
    consent_text_version INTEGER NOT NULL DEFAULT 0,
    attestation_text TEXT,
    created_app_version TEXT,
    last_used_at TEXT,
    deleted_at TEXT,
    deleted_reason TEXT,
    merged_into TEXT REFERENCES person(id)
);
ALTER TABLE speaker_profile RENAME TO speaker_profile_pre_v20;
ALTER TABLE speaker_recent_sample RENAME TO speaker_recent_sample_pre_v20;
ALTER TABLE speaker_confirmation RENAME TO speaker_confirmation_pre_v20;
CREATE TABLE speaker_profile (
    workspace_id TEXT NOT NULL REFERENCES workspace(id),
    name TEXT NOT NULL,
    person_id TEXT NOT NULL REFERENCES person(id),
    centroid BLOB,
    centroid_sample_count INTEGER NOT NULL DEFAULT 0,
    last_used TEXT,
    use_count INTEGER NOT NULL DEFAULT 0,
    is_synthetic INTEGER NOT NULL DEFAULT 0,
    legacy_baseline_json TEXT,
    PRIMARY KEY (workspace_id, name)
);
CREATE TABLE speaker_recent_sample (
    workspace_id TEXT NOT NULL,
    name TEXT NOT NULL,
    idx INTEGER NOT NULL,
    embedding BLOB NOT NULL,
    PRIMARY KEY (workspace_id, name, idx),
    FOREIGN KEY (workspace_id, name) REFERENCES speaker_profile(workspace_id, name) ON DELETE CASCADE
);
CREATE TABLE speaker_confirmation (
    workspace_id TEXT NOT NULL,
    name TEXT NOT NULL,
    idx INTEGER NOT NULL,
    id TEXT NOT NULL,
    source_meeting_slug TEXT,
    cluster_id TEXT NOT NULL,
    embedding BLOB NOT NULL,
    speaking_time REAL NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (workspace_id, name, idx),
    FOREIGN KEY (workspace_id, name) REFERENCES speaker_profile(workspace_id, name) ON DELETE CASCADE
);
INSERT INTO speaker_profile (workspace_id, name, person_id, centroid, centroid_sample_count, last_used, use_count,
                             is_synthetic, legacy_baseline_json)
    SELECT workspace_id, name, lower(hex(randomblob(16))), centroid, centroid_sample_count, last_used, use_count,
           is_synthetic, legacy_baseline_json
    FROM speaker_profile_pre_v20;
INSERT INTO person (id, workspace_id, created_at, basis_type, basis_recorded_at, consent_text_version, last_used_at)
    SELECT person_id, workspace_id, strftime('%Y-%m-%d %H:%M:%f', 'now'), 'pre-attestation-backfill',
           strftime('%Y-%m-%d %H:%M:%f', 'now'), 0, last_used
    FROM speaker_profile;
INSERT INTO speaker_recent_sample (workspace_id, name, idx, embedding)
    SELECT workspace_id, name, idx, embedding FROM speaker_recent_sample_pre_v20;
INSERT INTO speaker_confirmation (workspace_id, name, idx, id, source_meeting_slug, cluster_id, embedding,
                                  speaking_time, created_at)
    SELECT workspace_id, name, idx, id, source_meeting_slug, cluster_id, embedding, speaking_time, created_at
    FROM speaker_confirmation_pre_v20;
DROP TABLE speaker_confirmation_pre_v20;
DROP TABLE speaker_recent_sample_pre_v20;
DROP TABLE speaker_profile_pre_v20;
)sql";

constexpr std::string_view v21 = R"sql(
CREATE TABLE meeting_output_provenance (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    content_kind TEXT NOT NULL CHECK (content_kind IN ('transcript', 'summary', 'suggested_title')),
    payload_json TEXT NOT NULL,
    PRIMARY KEY (meeting_id, content_kind)
);
)sql";

constexpr std::string_view v22 = R"sql(
ALTER TABLE meeting DROP COLUMN participants;
ALTER TABLE job_meta DROP COLUMN participants;
DELETE FROM meeting_search WHERE field = 'participants';
)sql";

constexpr std::string_view v23 = R"sql(
DROP INDEX meeting_workspace_idx;
CREATE INDEX meeting_workspace_started_slug_idx ON meeting(workspace_id, started_at DESC, slug DESC);
)sql";

constexpr std::string_view v25 = R"sql(
CREATE TABLE speaker_review_record (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    label TEXT NOT NULL,
    source_track TEXT NOT NULL,
    confirmed_name TEXT NOT NULL,
    suggested_name TEXT,
    samples_json TEXT NOT NULL,
    mic_delay_seconds REAL NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    PRIMARY KEY (meeting_id, label)
);
)sql";

constexpr std::string_view v27 = R"sql(
ALTER TABLE speaker_review_record ADD COLUMN workspace_id TEXT;
UPDATE speaker_review_record SET workspace_id =
    (SELECT meeting.workspace_id FROM meeting WHERE meeting.id = speaker_review_record.meeting_id);
)sql";

constexpr std::string_view v28 = R"sql(
ALTER TABLE meeting ADD COLUMN audio_purged_at TEXT;
)sql";

constexpr std::string_view v29 = R"sql(
CREATE TABLE offload_destination (
    id TEXT PRIMARY KEY NOT NULL,
    type TEXT NOT NULL,
    display_name TEXT NOT NULL,
    config_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
ALTER TABLE artifact ADD COLUMN destination_id TEXT;
ALTER TABLE artifact ADD COLUMN remote_key TEXT;
ALTER TABLE artifact ADD COLUMN offloaded_at TEXT;
ALTER TABLE artifact ADD COLUMN local_pinned_until TEXT;
)sql";

constexpr std::string_view v30 = R"sql(
CREATE TABLE audio_identity (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    rel_path TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    byte_size INTEGER NOT NULL,
    PRIMARY KEY (meeting_id, kind, rel_path)
);
CREATE TABLE audio_external_copy (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    rel_path TEXT NOT NULL,
    destination_id TEXT NOT NULL,
    remote_key TEXT NOT NULL,
    PRIMARY KEY (meeting_id, kind, rel_path, destination_id)
);
CREATE TABLE audio_cache (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    rel_path TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    PRIMARY KEY (meeting_id, kind, rel_path)
);
CREATE TABLE audio_transfer (
    meeting_id TEXT NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    rel_path TEXT NOT NULL,
    direction TEXT NOT NULL,
    destination_id TEXT,
    PRIMARY KEY (meeting_id, kind, rel_path, direction)
);
INSERT INTO audio_external_copy (meeting_id, kind, rel_path, destination_id, remote_key)
    SELECT meeting_id, kind, rel_path, destination_id, remote_key FROM artifact
    WHERE destination_id IS NOT NULL AND remote_key IS NOT NULL;
)sql";

constexpr std::string_view v31 = R"sql(
CREATE TABLE meeting_import (
    meeting_id TEXT PRIMARY KEY NOT NULL REFERENCES meeting(id) ON DELETE CASCADE,
    payload_json TEXT NOT NULL
);
)sql";

constexpr std::string_view v32 = R"sql(
ALTER TABLE naming_session ADD COLUMN review_state TEXT NOT NULL DEFAULT 'awaiting';
ALTER TABLE naming_session ADD COLUMN created_at TEXT;
UPDATE naming_session SET created_at = updated_at;
)sql";

constexpr std::string_view v33 = R"sql(
ALTER TABLE meeting ADD COLUMN speaker_profile_needs_new_evidence INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view v34 = R"sql(
ALTER TABLE meeting ADD COLUMN capture_evidence_json TEXT;
ALTER TABLE job_meta ADD COLUMN capture_evidence_json TEXT;
)sql";

constexpr std::string_view v35 = R"sql(
ALTER TABLE meeting ADD COLUMN protocol_language TEXT;
ALTER TABLE meeting ADD COLUMN protocol_language_applied TEXT;
)sql";

// The search index remade with its own lists for prefixes of the given lengths, so the first
// letters typed into the palette need not merge the lists of every word they begin. The table is
// recreated with the rows in rowid order, far quicker than re-inserting in place. The rows wait
// in a temporary table (in memory) while the old index goes first: the new one then fills the
// pages the old one leaves, and the file grows by the difference alone, not by a second index.
// The rows go back in slices of their rowid range, so a long remake can say how far it is.
Migration remakeSearchIndex(std::string identifier, std::string_view prefixLengths)
{
    std::string setUp = R"sql(
CREATE TEMP TABLE meeting_search_rows (
    row INTEGER PRIMARY KEY, meeting_id, field, idx, start_seconds, speaker, content
);
INSERT INTO temp.meeting_search_rows
    SELECT rowid, meeting_id, field, idx, start_seconds, speaker, content FROM meeting_search ORDER BY rowid;
DROP TABLE meeting_search;
CREATE VIRTUAL TABLE meeting_search USING fts5(
    meeting_id UNINDEXED,
    field UNINDEXED,
    idx UNINDEXED,
    start_seconds UNINDEXED,
    speaker,
    content,
    tokenize = 'unicode61 remove_diacritics 2',
    prefix = ')sql";
    setUp.append(prefixLengths);
    setUp.append("'\n);\n");
    auto remake = [setUp = std::move(setUp)](Connection& connection,
                                             const MigrationStepProgress& progress) -> std::expected<void, DatabaseError> {
        if (const auto done = connection.execute(setUp); !done) {
            return done;
        }
        const auto bound = [&](std::string_view aggregate) -> std::expected<std::int64_t, DatabaseError> {
            const auto value =
                connection.scalar(std::string("SELECT ") + std::string(aggregate) + "(row) FROM temp.meeting_search_rows");
            if (!value) {
                return std::unexpected(value.error());
            }
            const auto* number = *value ? std::get_if<std::int64_t>(&**value) : nullptr;
            return number ? *number : 0;
        };
        const auto first = bound("min");
        const auto last = bound("max");
        if (!first || !last) {
            return std::unexpected(first ? last.error() : first.error());
        }
        // A hundred slices: each a small part of the time, none so small that the statements count.
        constexpr std::int64_t slices = 100;
        const std::int64_t width = std::max<std::int64_t>(1, (*last - *first) / slices + 1);
        for (std::int64_t from = *first; from <= *last; from += width) {
            const auto inserted = connection.run(
                "INSERT INTO meeting_search (rowid, meeting_id, field, idx, start_seconds, speaker, content) "
                "SELECT row, meeting_id, field, idx, start_seconds, speaker, content FROM temp.meeting_search_rows "
                "WHERE row >= ? AND row < ? ORDER BY row",
                {from, from + width});
            if (!inserted) {
                return std::unexpected(inserted.error());
            }
            if (progress) {
                progress(double(std::min(from + width, *last + 1) - *first) / double(*last + 1 - *first));
            }
        }
        return connection.execute("DROP TABLE temp.meeting_search_rows");
    };
    return Migration {std::move(identifier),
                      [remake](Connection& connection) { return remake(connection, {}); },
                      remake};
}

}  // namespace

const Migrator& MeetingsDatabase::migrator()
{
    static const Migrator value({
        sql("v1", v1),
        sql("v2", v2),
        sql("v3", v3),
        sql("v4", v4),
        sql("v5", v5),
        sql("v6", v6),
        sql("v7", v7),
        sql("v8", v8),
        sql("v9", v9),
        sql("v10", v10),
        sql("v11", v11),
        sql("v12", v12),
        sql("v13", v13),
        sql("v14", v14),
        sql("v15", v15),
        sql("v16", v16),
        sql("v17", v17),
        sql("v18", v18),
        sql("v19", v19),
        sql("v20", v20),
        sql("v21", v21),
        sql("v22", v22),
        sql("v23", v23),
        Migration {"v24", [](Connection& connection) { return migrateSearchSummaryBoundary(connection); }},
        sql("v25", v25),
        Migration {"v26", [](Connection& connection) { return materializeLegacyTranscriptTurns(connection); }},
        sql("v27", v27),
        sql("v28", v28),
        sql("v29", v29),
        sql("v30", v30),
        sql("v31", v31),
        sql("v32", v32),
        sql("v33", v33),
        sql("v34", v34),
        sql("v35", v35),
        Migration {"v36", [](Connection& connection) { return keySearchIndexByMeetingBlocks(connection); }},
        // One to four characters, then up to six: a common word typed letter by letter otherwise
        // meets, at its fifth and sixth letters, that merge in every statement of the search.
        remakeSearchIndex("v37", "1 2 3 4"),
        remakeSearchIndex("v38", "1 2 3 4 5 6"),
    });
    return value;
}
