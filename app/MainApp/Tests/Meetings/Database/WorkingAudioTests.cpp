#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using meetingstest::at;
using meetingstest::file;
using meetingstest::meeting;
using meetingstest::Table;
using Cursor = MeetingsDatabase::WorkingAudioCursor;

MeetingRow completed(std::string id, std::string slug)
{
    MeetingRow row = meeting(std::move(id), std::move(slug));
    row.completedAt = at(1'700'000'300);
    return row;
}

class WorkingAudio : public meetingstest::DatabaseTest {
protected:
    void rowsForFile(const std::string& meetingID, const std::string& kind, const std::string& path)
    {
        const std::string key = "'" + meetingID + "', '" + kind + "', '" + path + "'";
        sql("INSERT INTO audio_identity VALUES (" + key + ", 'abc', 10)");
        sql("INSERT INTO audio_cache VALUES (" + key + ", '2030-01-01 00:00:00.000')");
        sql("INSERT INTO audio_transfer VALUES (" + key + ", 'upload', 's3')");
        sql("INSERT INTO audio_transfer VALUES (" + key + ", 'download', 's3')");
    }
    Table rowsOf(const std::string& path)
    {
        return query("SELECT 'artifact', COUNT(*) FROM artifact WHERE rel_path = ?1"
                     " UNION ALL SELECT 'identity', COUNT(*) FROM audio_identity WHERE rel_path = ?1"
                     " UNION ALL SELECT 'cache', COUNT(*) FROM audio_cache WHERE rel_path = ?1"
                     " UNION ALL SELECT 'transfer', group_concat(direction) FROM"
                     " (SELECT direction FROM audio_transfer WHERE rel_path = ?1 ORDER BY direction)",
                     {path});
    }
    static std::string shown(const MeetingsDatabase::WorkingAudioCandidate& candidate)
    {
        return candidate.artifact.meetingID + " " + std::string(toString(candidate.artifact.kind)) + " "
               + candidate.artifact.relPath + (candidate.cleanupPending ? " pending" : "");
    }
    std::vector<std::string> page(const std::optional<Cursor>& after, std::int64_t limit = 100)
    {
        std::vector<std::string> listed;
        const auto candidates = database->workingAudioCandidates(after, limit).value();
        for (const auto& candidate : candidates) {
            listed.push_back(shown(candidate));
        }
        return listed;
    }
    // Pages through the list as the clean-up does, calling `betweenPages` after each page read,
    // until a page comes back empty. Only the last page before the empty one may be short.
    std::vector<std::string> walk(std::int64_t limit, const std::function<void(int)>& betweenPages = {})
    {
        std::vector<std::string> listed;
        std::optional<Cursor> cursor;
        bool shortPageSeen = false;
        for (int read = 0;; ++read) {
            const auto candidates = database->workingAudioCandidates(cursor, limit).value();
            EXPECT_LE(std::int64_t(candidates.size()), limit);
            if (candidates.empty()) {
                return listed;
            }
            EXPECT_FALSE(shortPageSeen) << "page " << read << " follows a short page";
            shortPageSeen = std::int64_t(candidates.size()) < limit;
            for (const auto& candidate : candidates) {
                listed.push_back(shown(candidate));
            }
            const ArtifactRow& last = candidates.back().artifact;
            cursor = Cursor {last.meetingID, std::string(toString(last.kind)), last.relPath};
            if (betweenPages) {
                betweenPages(read);
            }
            if (read > 1000) {
                ADD_FAILURE() << "paging does not end";
                return listed;
            }
        }
    }
    // Files that tie on meeting and kind, a file listed by both its row and its journal row,
    // journal-only files, and non-candidates between them that every page has to step over.
    void addMixedLibrary()
    {
        add(completed("A", "a"),
            {file("A", ArtifactKind::mix16k, "w/a1.wav"), file("A", ArtifactKind::mix16k, "w/a2.wav"),
             file("A", ArtifactKind::mix16k, "w/a3.wav"), file("A", ArtifactKind::mix, "r/a.wav"),
             file("A", ArtifactKind::mic16k, "w/a_mic.wav"), file("A", ArtifactKind::app16k, "w/a_app.wav", "s3")});
        sql("INSERT INTO audio_external_copy VALUES ('A', 'mic16k', 'w/a_mic.wav', 's3', 'k')");
        add(completed("AA", "aa"), {file("AA", ArtifactKind::mix16k, "w/aa.wav")});
        add(meeting("B", "b"), {file("B", ArtifactKind::mix16k, "w/b1.wav")});  // still being processed
        add(completed("C", "c"), {file("C", ArtifactKind::app16k, "w/c.wav"), file("C", ArtifactKind::mic16k, "w/c.wav"),
                                  file("C", ArtifactKind::mix16k, "w/c.wav")});
        add(completed("D", "d"), {file("D", ArtifactKind::mix16k, "w/d.wav")});
        sql("INSERT INTO naming_session (slug, payload, updated_at, review_state) VALUES"
            " ('d', '{}', '2024-01-01 00:00:00.000', 'awaiting')");
        for (const auto& [meetingID, kind, path] :
             {std::tuple {"A", ArtifactKind::app16k, "w/a_app.wav"}, std::tuple {"A", ArtifactKind::mix16k, "w/a2.wav"},
              std::tuple {"B", ArtifactKind::mix16k, "w/b0.wav"}, std::tuple {"D", ArtifactKind::mix16k, "w/d.wav"}}) {
            ASSERT_TRUE(database->beginWorkingAudioCleanup(file(meetingID, kind, path)));
        }
    }
};

TEST_F(WorkingAudio, APathNamedInAnyTableIsNoOrphan)
{
    add(meeting("M", "m"));
    struct Case {
        const char* table;
        const char* values;
    };
    const Case cases[] = {
        {"artifact", "('M', 'mix16k', 'w/x.wav', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"},
        {"audio_transfer", "('M', 'mix16k', 'w/x.wav', 'upload', 's3')"},
        {"audio_cache", "('M', 'mix16k', 'w/x.wav', '2030-01-01 00:00:00.000')"},
        {"audio_external_copy", "('M', 'mix16k', 'w/x.wav', 's3', 'k')"},
        {"audio_identity", "('M', 'mix16k', 'w/x.wav', 'abc', 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        sql(std::string("INSERT INTO ") + c.table + " VALUES " + c.values);
        EXPECT_FALSE(database->canCleanOrphanWorkingAudio("w/x.wav").value());
        sql(std::string("DELETE FROM ") + c.table);
        EXPECT_TRUE(database->canCleanOrphanWorkingAudio("w/x.wav").value());
    }
}

TEST_F(WorkingAudio, OnlyFilesOfExistingMeetingsGoTheRegisteredWay)
{
    add(meeting("M", "m"), {file("M", ArtifactKind::mix16k, "w/m_16k.wav")});
    const ArtifactRow artifact = file("M", ArtifactKind::mix16k, "w/m_16k.wav");
    EXPECT_TRUE(database->canCleanWorkingAudio(artifact).value());
    sql("DELETE FROM meeting");
    EXPECT_FALSE(database->canCleanWorkingAudio(artifact).value());
}

TEST_F(WorkingAudio, SettlingRemovesTheRowsOfAnOnlyCopyAndKeepsThoseOfACopyElsewhere)
{
    add(completed("M", "m"), {file("M", ArtifactKind::mix16k, "w/only.wav"), file("M", ArtifactKind::mic16k, "w/copied.wav"),
                              file("M", ArtifactKind::app16k, "w/offloaded.wav", "s3")});
    rowsForFile("M", "mix16k", "w/only.wav");
    rowsForFile("M", "mic16k", "w/copied.wav");
    rowsForFile("M", "app16k", "w/offloaded.wav");
    sql("INSERT INTO audio_external_copy VALUES ('M', 'mic16k', 'w/copied.wav', 's3', 'k')");

    for (const auto& [kind, path] : {std::pair {ArtifactKind::mix16k, "w/only.wav"},
                                     std::pair {ArtifactKind::mic16k, "w/copied.wav"},
                                     std::pair {ArtifactKind::app16k, "w/offloaded.wav"}}) {
        const ArtifactRow artifact = file("M", kind, path);
        ASSERT_TRUE(database->beginWorkingAudioCleanup(artifact));
        ASSERT_TRUE(database->beginWorkingAudioCleanup(artifact));
        EXPECT_EQ(query("SELECT COUNT(*) FROM audio_transfer WHERE rel_path = ? AND direction = 'cleanup'", {path}),
                  Table({{"1"}}));
        ASSERT_TRUE(database->settleWorkingAudioCleanup(artifact));
    }
    EXPECT_EQ(rowsOf("w/only.wav"), Table({{"artifact", "0"}, {"identity", "0"}, {"cache", "0"}, {"transfer", "NULL"}}));
    EXPECT_EQ(rowsOf("w/copied.wav"),
              Table({{"artifact", "1"}, {"identity", "1"}, {"cache", "0"}, {"transfer", "download,upload"}}));
    EXPECT_EQ(rowsOf("w/offloaded.wav"),
              Table({{"artifact", "1"}, {"identity", "1"}, {"cache", "0"}, {"transfer", "download,upload"}}));
}

TEST_F(WorkingAudio, CandidatesFollowTheJournalAndPageByKey)
{
    add(completed("A", "a"), {file("A", ArtifactKind::mix16k, "w/a_16k.wav"), file("A", ArtifactKind::mix, "r/a_mix.wav"),
                              file("A", ArtifactKind::mic16k, "w/a_mic_16k.wav"),
                              file("A", ArtifactKind::app16k, "w/a_app_16k.wav", "s3")});
    sql("INSERT INTO audio_external_copy VALUES ('A', 'mic16k', 'w/a_mic_16k.wav', 's3', 'k')");
    add(meeting("B", "b"), {file("B", ArtifactKind::mix16k, "w/b_16k.wav")});  // still being processed
    add(completed("C", "c"), {file("C", ArtifactKind::mix16k, "w/c_16k.wav")});
    sql("INSERT INTO naming_session (slug, payload, updated_at, review_state) VALUES"
        " ('c', '{}', '2024-01-01 00:00:00.000', 'done')");

    EXPECT_EQ(page(std::nullopt), (std::vector<std::string> {"A mix16k w/a_16k.wav"}));

    // A begun removal stays listed even for an unfinished meeting, an external copy or a
    // vanished file row; never for a naming session or another kind.
    for (const auto& [meetingID, kind, path] :
         {std::tuple {"B", ArtifactKind::mix16k, "w/b_16k.wav"}, std::tuple {"A", ArtifactKind::mic16k, "w/a_mic_16k.wav"},
          std::tuple {"A", ArtifactKind::app16k, "w/gone_app_16k.wav"}, std::tuple {"C", ArtifactKind::mix16k, "w/c_16k.wav"},
          std::tuple {"A", ArtifactKind::aux, "w/a.aux"}}) {
        ASSERT_TRUE(database->beginWorkingAudioCleanup(file(meetingID, kind, path)));
    }
    const std::vector<std::string> all = {"A app16k w/gone_app_16k.wav pending", "A mic16k w/a_mic_16k.wav pending",
                                          "A mix16k w/a_16k.wav", "B mix16k w/b_16k.wav pending"};
    EXPECT_EQ(page(std::nullopt), all);

    EXPECT_EQ(page(std::nullopt, 2), (std::vector<std::string>(all.begin(), all.begin() + 2)));
    EXPECT_EQ(page(Cursor {"A", "mic16k", "w/a_mic_16k.wav"}, 2),
              (std::vector<std::string>(all.begin() + 2, all.end())));
    EXPECT_TRUE(page(Cursor {"B", "mix16k", "w/b_16k.wav"}).empty());
}

TEST_F(WorkingAudio, PagesJoinIntoTheWholeListWhereverTheyAreCut)
{
    addMixedLibrary();
    const std::vector<std::string> all = {
        "A app16k w/a_app.wav pending", "A mix16k w/a1.wav", "A mix16k w/a2.wav pending", "A mix16k w/a3.wav",
        "AA mix16k w/aa.wav",           "B mix16k w/b0.wav pending", "C app16k w/c.wav", "C mic16k w/c.wav",
        "C mix16k w/c.wav",
    };
    ASSERT_EQ(page(std::nullopt), all);
    // Every page size cuts somewhere else: between files of one meeting and kind, between the
    // two sources of a file, right before the end, and not at all.
    for (const std::int64_t limit : {1, 2, 3, 4, 5, 8, 9, 10, 100}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(walk(limit), all);
    }
    EXPECT_TRUE(page(Cursor {"C", "mix16k", "w/c.wav"}).empty());
    EXPECT_TRUE(page(Cursor {"Z", "mix16k", "w/z.wav"}).empty());
    EXPECT_TRUE(page(std::nullopt, 0).empty());
}

TEST_F(WorkingAudio, RowsChangedBetweenPagesAreNeitherRepeatedNorSkipped)
{
    // Pages of 3; the change lands after the first page, whose last file is "A mix16k w/a2.wav".
    const std::vector<std::string> firstPage = {"A app16k w/a_app.wav pending", "A mix16k w/a1.wav",
                                                "A mix16k w/a2.wav pending"};
    struct Case {
        const char* change;
        std::vector<std::string> statements;
        std::vector<std::string> rest;  // every page after the first
    };
    const Case cases[] = {
        {"the cursor's own file settled",
         {"DELETE FROM artifact WHERE rel_path = 'w/a2.wav'", "DELETE FROM audio_transfer WHERE rel_path = 'w/a2.wav'"},
         {"A mix16k w/a3.wav", "AA mix16k w/aa.wav", "B mix16k w/b0.wav pending", "C app16k w/c.wav", "C mic16k w/c.wav",
          "C mix16k w/c.wav"}},
        {"files behind the cursor removed",
         {"DELETE FROM artifact WHERE rel_path = 'w/a1.wav'", "DELETE FROM audio_transfer WHERE rel_path = 'w/a_app.wav'"},
         {"A mix16k w/a3.wav", "AA mix16k w/aa.wav", "B mix16k w/b0.wav pending", "C app16k w/c.wav", "C mic16k w/c.wav",
          "C mix16k w/c.wav"}},
        {"files ahead removed",
         {"DELETE FROM artifact WHERE rel_path = 'w/a3.wav'", "DELETE FROM artifact WHERE kind = 'mic16k' AND meeting_id = 'C'"},
         {"AA mix16k w/aa.wav", "B mix16k w/b0.wav pending", "C app16k w/c.wav", "C mix16k w/c.wav"}},
        {"a file added behind the cursor, another ahead of it",
         {"INSERT INTO artifact (meeting_id, kind, rel_path) VALUES ('A', 'mix16k', 'w/a0.wav')",
          "INSERT INTO artifact (meeting_id, kind, rel_path) VALUES ('A', 'mix16k', 'w/a2b.wav')"},
         {"A mix16k w/a2b.wav", "A mix16k w/a3.wav", "AA mix16k w/aa.wav", "B mix16k w/b0.wav pending", "C app16k w/c.wav",
          "C mic16k w/c.wav", "C mix16k w/c.wav"}},
        {"removals begun behind the cursor and ahead of it",
         {"INSERT INTO audio_transfer VALUES ('A', 'mix16k', 'w/a1.wav', 'cleanup', NULL)",
          "INSERT INTO audio_transfer VALUES ('C', 'mix16k', 'w/c.wav', 'cleanup', NULL)"},
         {"A mix16k w/a3.wav", "AA mix16k w/aa.wav", "B mix16k w/b0.wav pending", "C app16k w/c.wav", "C mic16k w/c.wav",
          "C mix16k w/c.wav pending"}},
        {"a naming session opened for a meeting ahead",
         {"INSERT INTO naming_session (slug, payload, updated_at, review_state) VALUES"
          " ('c', '{}', '2024-01-01 00:00:00.000', 'awaiting')"},
         {"A mix16k w/a3.wav", "AA mix16k w/aa.wav", "B mix16k w/b0.wav pending"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        sql("DELETE FROM naming_session");
        sql("DELETE FROM audio_transfer");
        sql("DELETE FROM audio_external_copy");
        sql("DELETE FROM artifact");
        sql("DELETE FROM meeting");
        addMixedLibrary();
        const std::vector<std::string> before = page(std::nullopt);

        const std::vector<std::string> listed = walk(3, [&](int read) {
            if (read == 0) {
                for (const std::string& statement : c.statements) {
                    sql(statement);
                }
            }
        });

        std::vector<std::string> expected = firstPage;
        expected.insert(expected.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(listed, expected);
        // Whatever the change, a file listed before and after it is listed exactly once.
        const std::vector<std::string> after = page(std::nullopt);
        for (const std::string& stayed : before) {
            if (std::ranges::find(after, stayed) != after.end()) {
                EXPECT_EQ(std::ranges::count(listed, stayed), 1) << stayed;
            }
        }
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
    }
}

}  // namespace

namespace {

TEST_F(WorkingAudio, OrphanSessionsAreSavedPagedAndDeleted)
{
    const auto now = at(1'700'000'500);
    ASSERT_TRUE(database->saveOrphanWorkingAudioCleanup("b", {{"mic16k", "w/b_mic.wav"}}, now));
    ASSERT_TRUE(database->saveOrphanWorkingAudioCleanup("a", {{"mix16k", "w/a.wav"}, {"app16k", "w/a_app.wav"}}, now));
    ASSERT_TRUE(database->saveOrphanWorkingAudioCleanup("c", {{"mix16k", "w/c.wav"}}, now));
    // Saving again replaces the payload; an awaiting session and an undecodable one are not listed.
    ASSERT_TRUE(database->saveOrphanWorkingAudioCleanup("c", {{"mic16k", "w/c2.wav"}}, now));
    sql("INSERT INTO naming_session (slug, payload, updated_at, review_state) VALUES"
        " ('d', '{}', '2024-01-01 00:00:00.000', 'awaiting'),"
        " ('e', '[1]', '2024-01-01 00:00:00.000', 'cleanup')");

    using Session = MeetingsDatabase::OrphanWorkingAudioSession;
    EXPECT_EQ(database->orphanWorkingAudioCleanupSessions(std::nullopt, 2).value(),
              (std::vector<Session> {{"a", {{"app16k", "w/a_app.wav"}, {"mix16k", "w/a.wav"}}},
                                     {"b", {{"mic16k", "w/b_mic.wav"}}}}));
    EXPECT_EQ(database->orphanWorkingAudioCleanupSessions("b", 2).value(),
              (std::vector<Session> {{"c", {{"mic16k", "w/c2.wav"}}}}));

    ASSERT_TRUE(database->deleteOrphanWorkingAudioCleanup("a"));
    ASSERT_TRUE(database->deleteOrphanWorkingAudioCleanup("d"));  // not a clean-up session: kept
    EXPECT_EQ(query("SELECT slug, review_state FROM naming_session ORDER BY slug"),
              (Table {{"b", "cleanup"}, {"c", "cleanup"}, {"d", "awaiting"}, {"e", "cleanup"}}));
}

}  // namespace
