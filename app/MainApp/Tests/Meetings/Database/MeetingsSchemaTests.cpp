#include "MeetingsTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using meetingstest::rows;
using meetingstest::Table;

// --- The reference shape after "v36" -----------------------------------------------------------

struct TableShape {
    std::vector<std::string> columns;  // "name TYPE [NN] [DEFAULT x] [PKn]"
    std::vector<std::string> foreignKeys;  // "from -> parent(to) ACTION"
    std::vector<std::string> indexes;  // "[UNIQUE] name(col [DESC], ...)" or "UNIQUE(col, ...)" for constraints
};

const std::map<std::string, TableShape>& finalShape()
{
    const std::string cascade = " -> meeting(id) CASCADE";
    static const std::map<std::string, TableShape> shape = {
        {"meeting",
         {{"id TEXT NN PK1",
           "slug TEXT NN",
           "title TEXT NN",
           "app_name TEXT",
           "started_at TEXT NN",
           "completed_at TEXT",
           "duration_seconds REAL",
           "languages TEXT",
           "engine TEXT",
           "diarizer_mode TEXT",
           "warnings TEXT NN DEFAULT '[]'",
           "origin TEXT NN",
           "transcript_md TEXT",
           "protocol_md TEXT",
           "created_at TEXT NN",
           "updated_at TEXT NN",
           "transcript_revision INTEGER NN DEFAULT 0",
           "protocol_revision INTEGER NN DEFAULT 0",
           "protocol_stale INTEGER NN DEFAULT 0",
           "title_auto TEXT",
           "ops_key TEXT",
           "protocol_template_id TEXT",
           "protocol_template_source TEXT",
           "protocol_template_applied_id TEXT",
           "workspace_id TEXT NN DEFAULT 'personal'",
           "audio_purged_at TEXT",
           "speaker_profile_needs_new_evidence INTEGER NN DEFAULT 0",
           "capture_evidence_json TEXT",
           "protocol_language TEXT",
           "protocol_language_applied TEXT"},
          {"workspace_id -> workspace(id) NO ACTION"},
          {"UNIQUE meeting_slug_idx(slug)", "UNIQUE meeting_ops_key_idx(ops_key)",
           "meeting_workspace_started_slug_idx(workspace_id, started_at DESC, slug DESC)"}}},
        {"artifact",
         {{"meeting_id TEXT NN PK1", "kind TEXT NN PK2", "rel_path TEXT NN PK3", "key_id TEXT", "nonce_base BLOB",
           "chunk_size INTEGER", "plaintext_size INTEGER", "destination_id TEXT", "remote_key TEXT",
           "offloaded_at TEXT", "local_pinned_until TEXT"},
          {"meeting_id" + cascade},
          {}}},
        {"transcript_turn",
         {{"meeting_id TEXT NN PK1", "idx INTEGER NN PK2", "start_seconds REAL NN", "speaker TEXT NN DEFAULT ''",
           "text TEXT NN", "raw_text TEXT NN DEFAULT ''"},
          {"meeting_id" + cascade},
          {}}},
        {"transcript_source_segment",
         {{"meeting_id TEXT NN PK1", "idx INTEGER NN PK2", "start_seconds REAL NN", "end_seconds REAL NN",
           "text TEXT NN", "source_track TEXT NN"},
          {"meeting_id" + cascade},
          {}}},
        {"diarization_segment",
         {{"meeting_id TEXT NN PK1", "idx INTEGER NN PK2", "source_track TEXT NN", "start_seconds REAL NN",
           "end_seconds REAL NN", "speaker TEXT NN"},
          {"meeting_id" + cascade},
          {}}},
        {"speaker_profile_repair",
         {{"id TEXT NN PK1", "meeting_id TEXT NN", "payload_json TEXT NN", "status TEXT NN", "last_error TEXT",
           "created_at TEXT NN", "updated_at TEXT NN"},
          {"meeting_id" + cascade},
          {"speaker_profile_repair_status_idx(status)"}}},
        {"transcript_correction",
         {{"id TEXT NN PK1", "meeting_id TEXT NN", "turn_idx INTEGER NN", "terminology_entry_id TEXT",
           "terminology_variant_id TEXT", "origin TEXT NN", "original_text TEXT NN", "replacement_text TEXT NN",
           "source_utf16_start INTEGER NN", "source_utf16_length INTEGER NN", "corrected_utf16_start INTEGER NN",
           "corrected_utf16_length INTEGER NN", "created_at TEXT NN"},
          {"meeting_id" + cascade, "terminology_entry_id -> terminology_entry(id) SET NULL",
           "terminology_variant_id -> terminology_variant(id) SET NULL"},
          {"transcript_correction_meeting_turn_idx(meeting_id, turn_idx)"}}},
        {"meeting_output_provenance",
         {{"meeting_id TEXT NN PK1", "content_kind TEXT NN PK2", "payload_json TEXT NN"},
          {"meeting_id" + cascade},
          {}}},
        {"meeting_import", {{"meeting_id TEXT NN PK1", "payload_json TEXT NN"}, {"meeting_id" + cascade}, {}}},
        {"job_meta",
         {{"job_id TEXT NN PK1", "title TEXT NN", "app_name TEXT NN", "workspace_id TEXT",
           "capture_evidence_json TEXT"},
          {"workspace_id -> workspace(id) NO ACTION"},
          {}}},
        {"terminal_job_meta", {{"job_id TEXT NN PK1", "title TEXT NN"}, {}, {}}},
        {"meeting_search", {{"meeting_id ", "field ", "idx ", "start_seconds ", "speaker ", "content "}, {}, {}}},
        {"ask_chunk",
         {{"meeting_id TEXT NN PK1", "idx INTEGER NN PK2", "turn_start_idx INTEGER NN", "turn_end_idx INTEGER NN",
           "start_seconds REAL NN", "speakers TEXT NN", "text TEXT NN", "vector BLOB NN"},
          {"meeting_id" + cascade},
          {}}},
        {"ask_index_state",
         {{"meeting_id TEXT NN PK1", "chunker_version INTEGER NN", "embed_model_id TEXT NN", "chunk_count INTEGER NN",
           "updated_at TEXT NN"},
          {"meeting_id" + cascade},
          {}}},
        {"workspace",
         {{"id TEXT NN PK1", "name TEXT NN", "color TEXT NN", "sort_order INTEGER NN", "created_at TEXT NN",
           "updated_at TEXT NN"},
          {},
          {}}},
        {"terminology_entry",
         {{"id TEXT NN PK1", "canonical_text TEXT NN", "is_enabled INTEGER NN DEFAULT 1", "created_at TEXT NN",
           "updated_at TEXT NN", "workspace_id TEXT NN DEFAULT 'personal'"},
          {"workspace_id -> workspace(id) NO ACTION"},
          {}}},
        {"terminology_variant",
         {{"id TEXT NN PK1", "entry_id TEXT NN", "workspace_id TEXT NN DEFAULT 'personal'", "text TEXT NN",
           "normalized_text TEXT NN", "created_at TEXT NN"},
          {"entry_id -> terminology_entry(id) CASCADE", "workspace_id -> workspace(id) NO ACTION"},
          {"UNIQUE(entry_id, normalized_text)", "UNIQUE(workspace_id, normalized_text)",
           "terminology_variant_entry_idx(entry_id)"}}},
        {"protocol_template",
         {{"id TEXT NN PK1", "name TEXT NN", "template_description TEXT NN", "prompt_fragment TEXT NN",
           "is_built_in INTEGER NN DEFAULT 0", "is_enabled INTEGER NN DEFAULT 1", "auto_detect INTEGER NN DEFAULT 1",
           "created_at TEXT NN", "updated_at TEXT NN", "workspace_id TEXT"},
          {"workspace_id -> workspace(id) NO ACTION"},
          {}}},
        {"person",
         {{"id TEXT NN PK1", "workspace_id TEXT NN", "created_at TEXT NN", "basis_type TEXT NN",
           "basis_recorded_at TEXT NN", "basis_evidence TEXT", "consent_text_version INTEGER NN DEFAULT 0",
           "attestation_text TEXT", "created_app_version TEXT", "last_used_at TEXT", "deleted_at TEXT",
           "deleted_reason TEXT", "merged_into TEXT"},
          {"merged_into -> person(id) NO ACTION"},
          {}}},
        {"speaker_profile",
         {{"workspace_id TEXT NN PK1", "name TEXT NN PK2", "person_id TEXT NN", "centroid BLOB",
           "centroid_sample_count INTEGER NN DEFAULT 0", "last_used TEXT", "use_count INTEGER NN DEFAULT 0",
           "is_synthetic INTEGER NN DEFAULT 0", "legacy_baseline_json TEXT"},
          {"workspace_id -> workspace(id) NO ACTION", "person_id -> person(id) NO ACTION"},
          {}}},
        {"speaker_recent_sample",
         {{"workspace_id TEXT NN PK1", "name TEXT NN PK2", "idx INTEGER NN PK3", "embedding BLOB NN"},
          {"workspace_id, name -> speaker_profile(workspace_id, name) CASCADE"},
          {}}},
        {"speaker_confirmation",
         {{"workspace_id TEXT NN PK1", "name TEXT NN PK2", "idx INTEGER NN PK3", "id TEXT NN",
           "source_meeting_slug TEXT", "cluster_id TEXT NN", "embedding BLOB NN", "speaking_time REAL NN",
           "created_at TEXT NN"},
          {"workspace_id, name -> speaker_profile(workspace_id, name) CASCADE"},
          {}}},
        {"speaker_review_record",
         {{"meeting_id TEXT NN PK1", "label TEXT NN PK2", "source_track TEXT NN", "confirmed_name TEXT NN",
           "suggested_name TEXT", "samples_json TEXT NN", "mic_delay_seconds REAL NN DEFAULT 0", "created_at TEXT NN",
           "workspace_id TEXT"},
          {"meeting_id" + cascade},
          {}}},
        {"naming_session",
         {{"slug TEXT NN PK1", "payload TEXT NN", "updated_at TEXT NN", "review_state TEXT NN DEFAULT 'awaiting'",
           "created_at TEXT"},
          {},
          {}}},
        {"recognition_event",
         {{"id INTEGER PK1", "job_id TEXT NN", "meeting_title TEXT NN", "track TEXT NN", "label TEXT NN",
           "auto_name TEXT", "user_name TEXT", "action TEXT NN", "top_candidates TEXT", "occurred_at TEXT NN",
           "workspace_id TEXT NN DEFAULT 'personal'"},
          {"workspace_id -> workspace(id) NO ACTION"},
          {"recognition_event_occurred_idx(occurred_at)",
           "recognition_event_workspace_idx(workspace_id, occurred_at)"}}},
        {"offload_destination",
         {{"id TEXT NN PK1", "type TEXT NN", "display_name TEXT NN", "config_json TEXT NN", "created_at TEXT NN",
           "updated_at TEXT NN"},
          {},
          {}}},
        {"audio_identity",
         {{"meeting_id TEXT NN PK1", "kind TEXT NN PK2", "rel_path TEXT NN PK3", "sha256 TEXT NN",
           "byte_size INTEGER NN"},
          {"meeting_id" + cascade},
          {}}},
        {"audio_external_copy",
         {{"meeting_id TEXT NN PK1", "kind TEXT NN PK2", "rel_path TEXT NN PK3", "destination_id TEXT NN PK4",
           "remote_key TEXT NN"},
          {"meeting_id" + cascade},
          {}}},
        {"audio_cache",
         {{"meeting_id TEXT NN PK1", "kind TEXT NN PK2", "rel_path TEXT NN PK3", "expires_at TEXT NN"},
          {"meeting_id" + cascade},
          {}}},
        {"search_index_block", {{"block INTEGER PK1", "meeting_id TEXT NN"}, {}, {"UNIQUE(meeting_id)"}}},
        {"audio_transfer",
         {{"meeting_id TEXT NN PK1", "kind TEXT NN PK2", "rel_path TEXT NN PK3", "direction TEXT NN PK4",
           "destination_id TEXT"},
          {"meeting_id" + cascade},
          {}}},
    };
    return shape;
}

// The shape of one table as the database reports it, in the same notation.
TableShape actualShape(Connection& connection, const std::string& table)
{
    TableShape shape;
    for (const auto& c :
         rows(connection, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)", {table})) {
        std::string column = c[0] + " " + c[1];
        column += c[2] == "1" ? " NN" : "";
        column += c[3] != "NULL" ? " DEFAULT " + c[3] : "";
        column += c[4] != "0" ? " PK" + c[4] : "";
        shape.columns.push_back(column);
    }
    std::map<std::string, std::vector<std::vector<std::string>>> keys;  // by id, in seq order
    for (auto& k :
         rows(connection,
              "SELECT id, \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list(?) ORDER BY id, seq",
              {table})) {
        keys[k[0]].push_back(std::move(k));
    }
    for (const auto& [id, parts] : keys) {
        std::string from, to;
        for (const auto& p : parts) {
            from += (from.empty() ? "" : ", ") + p[2];
            to += (to.empty() ? "" : ", ") + p[3];
        }
        shape.foreignKeys.push_back(from + " -> " + parts[0][1] + "(" + to + ") " + parts[0][4]);
    }
    for (const auto& index : rows(connection, "SELECT name, \"unique\", origin FROM pragma_index_list(?)", {table})) {
        if (index[2] == "pk") {
            continue;
        }
        std::string columns;
        for (const auto& c :
             rows(connection, "SELECT name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno",
                  {index[0]})) {
            columns += (columns.empty() ? "" : ", ") + c[0] + (c[1] == "1" ? " DESC" : "");
        }
        shape.indexes.push_back(index[2] == "u" ? "UNIQUE(" + columns + ")"
                                                : (index[1] == "1" ? "UNIQUE " : "") + index[0] + "(" + columns + ")");
    }
    std::ranges::sort(shape.foreignKeys);
    std::ranges::sort(shape.indexes);
    return shape;
}

void expectFinalShape(MeetingsDatabase& database)
{
    database.queue().withConnection([](Connection& connection) {
        std::set<std::string> tables;
        for (const auto& t :
             rows(connection, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                              "AND name NOT LIKE 'meeting_search_%' AND name <> 'schema_migrations'")) {
            tables.insert(t[0]);
        }
        std::set<std::string> expected;
        for (const auto& [name, shape] : finalShape()) {
            expected.insert(name);
        }
        EXPECT_EQ(tables, expected);
        EXPECT_EQ(tables.size(), 31u);
        for (const auto& [name, shape] : finalShape()) {
            SCOPED_TRACE(name);
            TableShape want = shape;
            std::ranges::sort(want.foreignKeys);
            std::ranges::sort(want.indexes);
            const TableShape got = actualShape(connection, name);
            EXPECT_EQ(got.columns, want.columns);
            EXPECT_EQ(got.foreignKeys, want.foreignKeys);
            EXPECT_EQ(got.indexes, want.indexes);
        }
        EXPECT_TRUE(rows(connection, "SELECT name FROM sqlite_master WHERE type IN ('trigger', 'view')").empty());
        const auto search = rows(connection, "SELECT sql FROM sqlite_master WHERE name = 'meeting_search'");
        ASSERT_EQ(search.size(), 1u);
        EXPECT_NE(search[0][0].find("USING fts5("), std::string::npos);
        EXPECT_NE(search[0][0].find("tokenize = 'unicode61 remove_diacritics 2'"), std::string::npos);
        EXPECT_NE(search[0][0].find("prefix = '1 2 3 4 5 6'"), std::string::npos);
        for (const char* column :
             {"meeting_id UNINDEXED", "field UNINDEXED", "idx UNINDEXED", "start_seconds UNINDEXED"}) {
            EXPECT_NE(search[0][0].find(column), std::string::npos) << column;
        }
        std::vector<std::string> ledger;
        for (const auto& r : rows(connection, "SELECT identifier FROM schema_migrations")) {
            ledger.push_back(r[0]);
        }
        std::vector<std::string> all;
        for (int i = 1; i <= 38; ++i) {
            all.push_back("v" + std::to_string(i));
        }
        std::ranges::sort(ledger);
        std::ranges::sort(all);
        EXPECT_EQ(ledger, all);
        EXPECT_EQ(rows(connection, "SELECT id, name, color, sort_order FROM workspace"),
                  Table({{"personal", "Personal", "graphite", "0"}}));
        EXPECT_EQ(rows(connection, "SELECT COUNT(*) FROM protocol_template WHERE is_built_in = 1"), Table({{"5"}}));
    });
}

TEST(MeetingsSchema, NewDatabasesHaveExactlyTheFinalTables)
{
    TemporaryFolder folder;
    auto onDisk = MeetingsDatabase::open(folder / "meetings.sqlite", nullptr);
    ASSERT_TRUE(onDisk);
    expectFinalShape(**onDisk);
    auto inMemory = meetingstest::memoryDatabase();
    ASSERT_TRUE(inMemory);
    expectFinalShape(*inMemory);
}

TEST(MeetingsSchema, ConstraintsThatThePragmasDoNotShow)
{
    auto database = meetingstest::memoryDatabase();
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->upsert(meetingstest::meeting("M", "m"), {}, {}, {}, {}, {}, std::nullopt));
    const auto fails = [&](std::string_view sql) {
        return !database->queue().withConnection([&](Connection& c) { return c.execute(sql); });
    };
    EXPECT_TRUE(fails("INSERT INTO meeting_output_provenance VALUES ('M', 'title', '{}')")) << "CHECK on content_kind";
    EXPECT_FALSE(fails("INSERT INTO meeting_output_provenance VALUES ('M', 'suggested_title', '{}')"));
    EXPECT_TRUE(fails("INSERT INTO meeting (id, slug, title, started_at, origin, created_at, updated_at, workspace_id) "
                      "VALUES ('N', 'n', 't', 0, 'pipeline', 0, 0, 'nowhere')"))
        << "the workspace must exist";
    EXPECT_FALSE(fails("INSERT INTO meeting (id, slug, title, started_at, origin, created_at, updated_at) "
                       "VALUES ('N', 'n', 't', 0, 'pipeline', 0, 0)"));
    EXPECT_EQ(rows(*database, "SELECT workspace_id FROM meeting WHERE id = 'N'"), Table({{"personal"}}));
    EXPECT_TRUE(fails("SELECT \"double-quoted text\"")) << "double-quoted strings are refused";

    // The tokenizer folds case and removes diacritics.
    meetingstest::exec(*database, "UPDATE meeting SET title = 'Über die Straße' WHERE id = 'M'");
    ASSERT_TRUE(database->queue().write([](Connection& c) { return MeetingsDatabase::rebuildSearchIndex(c, "M"); }));
    EXPECT_EQ(rows(*database, "SELECT meeting_id FROM meeting_search WHERE meeting_search MATCH 'uber'"),
              Table({{"M"}}));
}

// --- Databases frozen at earlier versions -------------------------------------------------------

// A database file brought to one migration with the connection settings of the application.
class FrozenDatabase {
public:
    explicit FrozenDatabase(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }

    void migrateThrough(const std::string& identifier)
    {
        withConnection([&](Connection& c) {
            const auto migrated = MeetingsDatabase::migrator().migrate(c, identifier);
            ASSERT_TRUE(migrated) << migrated.error().detail;
        });
    }
    void exec(std::string_view sql)
    {
        withConnection([&](Connection& c) {
            const auto done = c.execute(sql);
            ASSERT_TRUE(done) << sql << ": " << done.error().detail;
        });
    }
    Table rows(std::string_view sql)
    {
        Table result;
        withConnection([&](Connection& c) { result = meetingstest::rows(c, sql); });
        return result;
    }
    std::shared_ptr<MeetingsDatabase> openCurrent()
    {
        auto database = MeetingsDatabase::open(m_path, nullptr);
        EXPECT_TRUE(database) << (database ? "" : database.error().database.detail);
        return database ? *database : nullptr;
    }

private:
    template <class F>
    void withConnection(F work)
    {
        auto connection = Connection::open(m_path.string());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(
            MeetingsDatabase::prepareConnection(*connection, MeetingsDatabase::JournalMode::writeAheadLog, nullptr));
        work(*connection);
    }

    std::filesystem::path m_path;
};

class MeetingsMigrations : public ::testing::Test {
protected:
    TemporaryFolder folder;
    FrozenDatabase frozen {folder / "meetings.sqlite"};
};

constexpr const char* insertMeetingV1 =
    "INSERT INTO meeting (id, slug, title, started_at, origin, created_at, updated_at, participants, protocol_md) ";

TEST_F(MeetingsMigrations, TurnsFromBeforeV3GetTheirRecognisedTextAndEverythingReadsAtV35)
{
    frozen.migrateThrough("v2");
    frozen.exec(std::string(insertMeetingV1)
                + "VALUES ('M1', 'm1', 'Kick-off', '2024-01-02 10:00:00.000', 'pipeline', '2024-01-02 11:00:00.000', "
                  "'2024-01-02 11:00:00.000', '[]', NULL);"
                  "INSERT INTO transcript_turn (meeting_id, idx, start_seconds, speaker, text) VALUES "
                  "('M1', 0, 1.5, 'Anna', 'Hello there'), ('M1', 1, 4.0, '', 'General Kenobi');");
    auto database = frozen.openCurrent();
    ASSERT_TRUE(database);
    EXPECT_EQ(rows(*database, "SELECT idx, raw_text, text FROM transcript_turn ORDER BY idx"),
              Table({{"0", "Hello there", "Hello there"}, {"1", "General Kenobi", "General Kenobi"}}));
    const auto meeting = database->queue().read([](Connection& c) -> std::expected<MeetingRow, DatabaseError> {
        auto statement = c.prepare("SELECT * FROM meeting");
        if (!statement || !statement->step()) {
            return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 0, "no row"});
        }
        return MeetingRow::read(statement->row());
    });
    ASSERT_TRUE(meeting) << meeting.error().detail;
    EXPECT_EQ(meeting->workspaceID, "personal");
    EXPECT_EQ(meeting->transcriptRevision, 0);
    EXPECT_FALSE(meeting->protocolStale);
    ASSERT_TRUE(meeting->opsKey);
    EXPECT_TRUE(std::regex_match(*meeting->opsKey, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(rows(*database, "SELECT field, idx, speaker, content FROM meeting_search ORDER BY field, idx"),
              Table({{"title", "-1", "", "Kick-off"},
                     {"transcript", "0", "Anna", "Hello there"},
                     {"transcript", "1", "", "General Kenobi"}}));
}

TEST_F(MeetingsMigrations, V13FillsTheSearchIndexAndLaterMigrationsCorrectIt)
{
    frozen.migrateThrough("v12");
    frozen.exec(std::string(insertMeetingV1)
                + "VALUES ('M1', 'm1', 'Budget', '2024-01-02', 'pipeline', '2024-01-02', '2024-01-02', '[]', "
                  "'Spend less.' || char(10) || '## Full Transcript' || char(10) || '[00:01] A: hi'),"
                  "('M2', 'm2', 'Offsite', '2024-01-03', 'pipeline', '2024-01-03', '2024-01-03', '[\"Anna\"]', '');"
                  "INSERT INTO transcript_turn (meeting_id, idx, start_seconds, speaker, text, raw_text) VALUES "
                  "('M1', 0, 1.0, 'A', 'hi', 'hi'), ('M1', 1, 2.5, 'B', 'ho', 'ho');");
    frozen.migrateThrough("v13");
    EXPECT_EQ(frozen.rows("SELECT meeting_id, field, idx, start_seconds, speaker, content FROM meeting_search "
                          "ORDER BY meeting_id, field, idx"),
              Table({{"M1", "protocol", "-1", "NULL", "", "Spend less.\n## Full Transcript\n[00:01] A: hi"},
                     {"M1", "title", "-1", "NULL", "", "Budget"},
                     {"M1", "transcript", "0", "1.0", "A", "hi"},
                     {"M1", "transcript", "1", "2.5", "B", "ho"},
                     {"M2", "participants", "-1", "NULL", "", "[\"Anna\"]"},
                     {"M2", "title", "-1", "NULL", "", "Offsite"}}));

    auto database = frozen.openCurrent();
    ASSERT_TRUE(database);
    EXPECT_EQ(
        rows(*database, "SELECT meeting_id, field, idx, content FROM meeting_search ORDER BY meeting_id, field, idx"),
        Table({{"M1", "protocol", "-1", "Spend less."},
               {"M1", "title", "-1", "Budget"},
               {"M1", "transcript", "0", "hi"},
               {"M1", "transcript", "1", "ho"},
               {"M2", "title", "-1", "Offsite"}}))
        << "participants rows gone (v22); the summary row cut at the heading, no -1 row beside turns (v24)";
}

// The index remade with longer prefixes takes the pages the old one leaves: every row keeps its
// rowid and columns, a prefix query answers the same, and the file keeps no second index's worth
// of unused pages.
TEST_F(MeetingsMigrations, V38RemakesTheSearchIndexInThePlaceOfTheOldOne)
{
    frozen.migrateThrough("v37");
    frozen.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000) "
                "INSERT INTO meeting_search (rowid, meeting_id, field, idx, start_seconds, speaker, content) "
                "SELECT i * 7, 'M' || (i / 60), 'transcript', i % 60, i * 1.5, 'Anna', "
                "printf('word%d alpha%d budget%d review roadmap', i, i % 97, i % 13) FROM n");
    frozen.exec("VACUUM");
    const std::string everyRow =
        "SELECT rowid, meeting_id, field, idx, start_seconds, speaker, content FROM meeting_search ORDER BY rowid";
    const std::string prefixQuery =
        "SELECT rowid FROM meeting_search WHERE meeting_search MATCH 'budge* alpha1*' ORDER BY rowid";
    const Table before = frozen.rows(everyRow);
    const Table answer = frozen.rows(prefixQuery);
    ASSERT_EQ(before.size(), 8000u);
    ASSERT_FALSE(answer.empty());

    auto database = frozen.openCurrent();
    ASSERT_TRUE(database);
    EXPECT_EQ(rows(*database, everyRow), before);
    EXPECT_EQ(rows(*database, prefixQuery), answer);
    const Table pages = rows(*database, "SELECT (SELECT freelist_count FROM pragma_freelist_count()), "
                                        "(SELECT page_count FROM pragma_page_count())");
    ASSERT_EQ(pages.size(), 1u);
    const long unused = std::stol(pages[0][0]);
    const long total = std::stol(pages[0][1]);
    EXPECT_LT(unused * 20, total) << unused << " of " << total << " pages unused";
}

TEST_F(MeetingsMigrations, V14KeysAndV16AppliedTemplates)
{
    frozen.migrateThrough("v13");
    frozen.exec(std::string(insertMeetingV1)
                + "VALUES ('A', 'a', 't', 0, 'pipeline', 0, 0, '[]', 'Summary'),"
                  "('B', 'b', 't', 0, 'pipeline', 0, 0, '[]', ''), ('C', 'c', 't', 0, 'pipeline', 0, 0, '[]', NULL);");
    frozen.migrateThrough("v15");
    frozen.exec("UPDATE meeting SET protocol_template_id = 'standup', protocol_template_source = 'auto'");
    auto database = frozen.openCurrent();
    ASSERT_TRUE(database);
    const Table keys = rows(*database, "SELECT ops_key FROM meeting");
    ASSERT_EQ(keys.size(), 3u);
    std::set<std::string> distinct;
    for (const auto& k : keys) {
        EXPECT_TRUE(std::regex_match(k[0], std::regex("[0-9a-f]{32}"))) << k[0];
        distinct.insert(k[0]);
    }
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(rows(*database, "SELECT id, protocol_template_applied_id FROM meeting ORDER BY id"),
              Table({{"A", "standup"}, {"B", "NULL"}, {"C", "NULL"}}));
}

TEST_F(MeetingsMigrations, V18AndV20MoveVoicesDictionaryAndTemplatesIntoWorkspaces)
{
    frozen.migrateThrough("v17");
    frozen.exec(
        "INSERT INTO speaker_profile (name, centroid, centroid_sample_count, last_used, use_count) VALUES "
        "('Anna', x'0000803F', 1, '2024-05-01 09:00:00.000', 3), ('Ben', NULL, 0, NULL, 0);"
        "INSERT INTO speaker_recent_sample VALUES ('Anna', 0, x'00000040');"
        "INSERT INTO speaker_confirmation VALUES ('Anna', 0, 'C1', 'm1', 'S1', x'00000040', 12.5, '2024-05-01');"
        "INSERT INTO terminology_entry (id, canonical_text, created_at, updated_at) VALUES ('E1', 'Kubernetes', 0, 0);"
        "INSERT INTO terminology_variant VALUES ('V1', 'E1', 'cooper netties', 'cooper netties', 0),"
        "('V2', 'E1', 'kuber', 'kuber', 0);"
        + std::string(insertMeetingV1)
        + "VALUES ('M1', 'm1', 't', 0, 'pipeline', 0, 0, '[]', NULL);"
          "INSERT INTO transcript_turn (meeting_id, idx, start_seconds, speaker, text, raw_text) VALUES "
          "('M1', 0, 0, '', 'Kubernetes', 'cooper netties');"
          "INSERT INTO transcript_correction VALUES ('K1', 'M1', 0, 'E1', 'V1', 'terminology', 'cooper netties', "
          "'Kubernetes', 0, 14, 0, 10, 0);"
          "INSERT INTO protocol_template (id, name, template_description, prompt_fragment, is_built_in, created_at, "
          "updated_at) VALUES ('general', 'General', '', 'x', 1, 0, 0), ('U1', 'Mine', '', 'y', 0, 0, 0);"
          "INSERT INTO recognition_event (job_id, meeting_title, track, label, action, occurred_at) VALUES "
          "('J1', 't', 'mic', 'S1', 'confirmed', 0);"
          "INSERT INTO job_meta VALUES ('J1', 'Queued', 'Zoom', '[]');");
    auto database = frozen.openCurrent();
    ASSERT_TRUE(database);

    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM workspace"), Table({{"1"}}));
    EXPECT_EQ(
        rows(*database, "SELECT p.workspace_id, p.name, p.centroid_sample_count, p.use_count, "
                        "r.workspace_id, r.basis_type, r.consent_text_version, r.last_used_at "
                        "FROM speaker_profile p JOIN person r ON r.id = p.person_id ORDER BY p.name"),
        Table({{"personal", "Anna", "1", "3", "personal", "pre-attestation-backfill", "0", "2024-05-01 09:00:00.000"},
               {"personal", "Ben", "0", "0", "personal", "pre-attestation-backfill", "0", "NULL"}}));
    EXPECT_EQ(rows(*database, "SELECT COUNT(DISTINCT person_id) FROM speaker_profile"), Table({{"2"}}));
    EXPECT_EQ(rows(*database, "SELECT workspace_id, name, idx FROM speaker_recent_sample"),
              Table({{"personal", "Anna", "0"}}));
    EXPECT_EQ(rows(*database, "SELECT workspace_id, name, id, speaking_time FROM speaker_confirmation"),
              Table({{"personal", "Anna", "C1", "12.5"}}));
    EXPECT_EQ(rows(*database, "SELECT workspace_id FROM terminology_entry"), Table({{"personal"}}));
    EXPECT_EQ(rows(*database, "SELECT id, workspace_id FROM terminology_variant ORDER BY id"),
              Table({{"V1", "personal"}, {"V2", "personal"}}));
    EXPECT_EQ(
        rows(*database, "SELECT id, workspace_id FROM protocol_template WHERE id IN ('general', 'U1') ORDER BY id"),
        Table({{"U1", "personal"}, {"general", "NULL"}}));
    EXPECT_EQ(rows(*database, "SELECT workspace_id FROM recognition_event"), Table({{"personal"}}));
    EXPECT_EQ(rows(*database, "SELECT job_id, title, app_name, workspace_id FROM job_meta"),
              Table({{"J1", "Queued", "Zoom", "NULL"}}));

    // The correction's reference reaches the recreated variant table: deleting the variant clears it.
    meetingstest::exec(*database, "DELETE FROM terminology_variant WHERE id = 'V1'");
    EXPECT_EQ(rows(*database, "SELECT terminology_entry_id, terminology_variant_id FROM transcript_correction"),
              Table({{"E1", "NULL"}}));
    // Deleting a profile cascades to its samples and confirmations through the recreated table.
    meetingstest::exec(*database, "DELETE FROM speaker_profile WHERE name = 'Anna'");
    EXPECT_EQ(rows(*database, "SELECT (SELECT COUNT(*) FROM speaker_recent_sample) + "
                              "(SELECT COUNT(*) FROM speaker_confirmation)"),
              Table({{"0"}}));

    // A spelling is unique within a workspace only.
    meetingstest::exec(*database, "INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, 0, 0);"
                                  "INSERT INTO terminology_entry (id, canonical_text, created_at, updated_at, "
                                  "workspace_id) VALUES ('E2', 'Kubernetes', 0, 0, 'work');"
                                  "INSERT INTO terminology_variant VALUES ('W1', 'E2', 'work', 'kuber', 'kuber', 0)");
    EXPECT_FALSE(database->queue().withConnection([](Connection& c) {
        return c.execute("INSERT INTO terminology_entry (id, canonical_text, created_at, updated_at) "
                         "VALUES ('E3', 'Kube', 0, 0);"
                         "INSERT INTO terminology_variant VALUES ('W2', 'E3', 'personal', 'kuber', 'kuber', 0)");
    }));
}

TEST_F(MeetingsMigrations, V24AndV26TurnLegacySummaryTranscriptsIntoTurns)
{
    frozen.migrateThrough("v23");
    const std::string legacy = "'Notes about the launch.' || char(10) || '## Full Transcript' || char(10) || "
                               "'[00:01] Anna: Hi' || char(10) || '[1:00:05] Ben: Hello: again'";
    const std::string insert =
        "INSERT INTO meeting (id, slug, title, started_at, origin, created_at, updated_at, protocol_md) VALUES ";
    frozen.exec(insert + "('L1', 'l1', 'Launch', 0, 'imported_legacy', 0, 0, " + legacy + "),"
                + "('L2', 'l2', 'Launch again', 0, 'imported_legacy', 0, 0, " + legacy + "),"
                + "('L3', 'l3', 'Plain', 0, 'pipeline', 0, 0, 'Only notes'),"
                + "('L4', 'l4', 'Stray', 0, 'imported_legacy', 0, 0, '## Full Transcript' || char(10) || "
                  "'[-1:00] early bird' || char(10) || 'a stray line'),"
                + "('L5', 'l5', 'Empty section', 0, 'imported_legacy', 0, 0, 'N' || char(10) || '## Full Transcript');"
                + "INSERT INTO transcript_turn (meeting_id, idx, start_seconds, speaker, text, raw_text) VALUES "
                  "('L2', 0, 0, 'X', 'stored turn', 'stored turn');"
                  "INSERT INTO meeting_search (meeting_id, field, idx, start_seconds, speaker, content) VALUES "
                  "('L2', 'transcript', 0, 0, 'X', 'stored turn');");

    frozen.migrateThrough("v24");
    EXPECT_EQ(frozen.rows("SELECT meeting_id, field, idx, content FROM meeting_search WHERE field <> 'title' "
                          "ORDER BY meeting_id, field, idx"),
              Table({{"L1", "protocol", "-1", "Notes about the launch."},
                     {"L1", "transcript", "-1", "[00:01] Anna: Hi\n[1:00:05] Ben: Hello: again"},
                     {"L2", "protocol", "-1", "Notes about the launch."},
                     {"L2", "transcript", "0", "stored turn"},
                     {"L3", "protocol", "-1", "Only notes"},
                     {"L4", "transcript", "-1", "[-1:00] early bird\na stray line"},
                     {"L5", "protocol", "-1", "N"}}));

    auto database = frozen.openCurrent();
    ASSERT_TRUE(database);
    EXPECT_EQ(rows(*database, "SELECT meeting_id, idx, start_seconds, speaker, raw_text, text FROM transcript_turn "
                              "ORDER BY meeting_id, idx"),
              Table({{"L1", "0", "1.0", "Anna", "Hi", "Hi"},
                     {"L1", "1", "3605.0", "Ben", "Hello: again", "Hello: again"},
                     {"L2", "0", "0.0", "X", "stored turn", "stored turn"},
                     {"L4", "0", "0.0", "", "early bird", "early bird"},
                     {"L4", "1", "0.0", "", "a stray line", "a stray line"}}));
    EXPECT_EQ(rows(*database, "SELECT meeting_id, field, idx, speaker, content FROM meeting_search "
                              "WHERE field <> 'title' ORDER BY meeting_id, field, idx"),
              Table({{"L1", "protocol", "-1", "", "Notes about the launch."},
                     {"L1", "transcript", "0", "Anna", "Hi"},
                     {"L1", "transcript", "1", "Ben", "Hello: again"},
                     {"L2", "protocol", "-1", "", "Notes about the launch."},
                     {"L2", "transcript", "0", "X", "stored turn"},
                     {"L3", "protocol", "-1", "", "Only notes"},
                     {"L4", "transcript", "0", "", "early bird"},
                     {"L4", "transcript", "1", "", "a stray line"},
                     {"L5", "protocol", "-1", "", "N"}}));
    EXPECT_EQ(rows(*database, "SELECT protocol_md = " + legacy + " FROM meeting WHERE id = 'L1'"), Table({{"1"}}))
        << "the summary Markdown itself is not changed";
}

TEST_F(MeetingsMigrations, LaterTablesTakeOverTheirData)
{
    frozen.migrateThrough("v26");
    frozen.exec("INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, 0, 0);"
                "INSERT INTO meeting (id, slug, title, started_at, origin, created_at, updated_at, workspace_id) "
                "VALUES ('M1', 'm1', 't', 0, 'pipeline', 0, 0, 'work');"
                "INSERT INTO speaker_review_record (meeting_id, label, source_track, confirmed_name, samples_json, "
                "created_at) VALUES ('M1', 'S1', 'mic', 'Anna', '[]', 0);");
    frozen.migrateThrough("v29");
    frozen.exec("INSERT INTO artifact (meeting_id, kind, rel_path, destination_id, remote_key) VALUES "
                "('M1', 'mix', 'm/mix.wav', 'D1', 'key/mix'), ('M1', 'mic', 'm/mic.wav', 'D1', NULL), "
                "('M1', 'app', 'm/app.wav', NULL, 'orphan-key'), ('M1', 'transcript', 'm/t.txt', NULL, NULL);"
                "INSERT INTO naming_session VALUES ('m1', '{}', '2024-06-01 12:00:00.000');");
    auto database = frozen.openCurrent();
    ASSERT_TRUE(database);
    EXPECT_EQ(rows(*database, "SELECT workspace_id FROM speaker_review_record"), Table({{"work"}}));
    EXPECT_EQ(rows(*database, "SELECT * FROM audio_external_copy"),
              Table({{"M1", "mix", "m/mix.wav", "D1", "key/mix"}}));
    EXPECT_EQ(rows(*database, "SELECT review_state, created_at FROM naming_session"),
              Table({{"awaiting", "2024-06-01 12:00:00.000"}}));
    EXPECT_EQ(rows(*database, "SELECT speaker_profile_needs_new_evidence, capture_evidence_json, protocol_language "
                              "FROM meeting"),
              Table({{"0", "NULL", "NULL"}}));
}

TEST_F(MeetingsMigrations, AFailingMigrationLeavesTheFileAtThePreviousOne)
{
    frozen.migrateThrough("v17");
    // A turn whose meeting is missing: the foreign-key check before commit fails the next migration.
    frozen.exec("PRAGMA foreign_keys = OFF;"
                "INSERT INTO transcript_turn (meeting_id, idx, start_seconds, text) VALUES ('ghost', 0, 0, 'boo');");
    const auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, MeetingsDatabaseError::Kind::database);
    EXPECT_EQ(opened.error().database.kind, DatabaseError::Kind::migration);
    EXPECT_EQ(frozen.rows("SELECT COUNT(*), MAX(CAST(substr(identifier, 2) AS INTEGER)) FROM schema_migrations"),
              Table({{"17", "17"}}));
    EXPECT_EQ(frozen.rows("SELECT COUNT(*) FROM sqlite_master WHERE name = 'workspace'"), Table({{"0"}}));
}

std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST_F(MeetingsMigrations, AFileFromANewerBuildIsRefusedAndLeftAsItIs)
{
    const std::vector<std::pair<const char*, std::string>> ledgers = {
        {"one migration beyond v38", "INSERT INTO schema_migrations VALUES ('v39')"},
        {"an unknown name among known ones", "DELETE FROM schema_migrations WHERE identifier = 'v38';"
                                             "INSERT INTO schema_migrations VALUES ('v34b')"},
    };
    for (const auto& [name, change] : ledgers) {
        SCOPED_TRACE(name);
        std::filesystem::remove(folder / "meetings.sqlite");
        frozen.openCurrent();  // a current file, closed again
        frozen.exec(change);
        const std::string before = fileBytes(folder / "meetings.sqlite");
        const auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", nullptr);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, MeetingsDatabaseError::Kind::archiveFromNewerVersion);
        EXPECT_TRUE(opened.error().isRefusal());
        EXPECT_EQ(fileBytes(folder / "meetings.sqlite"), before);
    }
}

}  // namespace
