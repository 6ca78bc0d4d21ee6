#include "Meetings/Transcript/MeetingTranscriptService.h"

#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "EventLoopWait.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using Kind = MeetingTranscriptServiceError::Kind;
using Warning = MeetingTranscriptPostSaveWarning;

TranscriptTurnRow turn(std::int64_t idx, std::string text)
{
    return {"M1", idx, double(idx) * 5, idx % 2 ? "Ben" : "Ann", text, text};
}

// An encrypted meetings database with one meeting, the service and a recorder of its posts.
class TranscriptServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x3C);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        MeetingRow row;
        row.id = "M1";
        row.slug = "m1";
        row.title = "Sync";
        row.transcriptMD = "[00:00] Ann: we run cooper netties here\n[00:05] Ben: cooper netties again";
        const std::vector turns {turn(0, "we run cooper netties here"), turn(1, "cooper netties again")};
        ASSERT_TRUE(database->upsert(row, {}, turns, {}, {}, {}, std::nullopt));
        service = std::make_unique<MeetingTranscriptService>(database, &bus);
        for (const QString& name : {AppNotificationName::meetingTranscriptDidChange, AppNotificationName::meetingsDidChange}) {
            bus.observe(name, &bus, [this, name](const NotificationUserInfo& info) { posts.push_back({name, info}); });
        }
    }

    MeetingTranscriptService::Result<MeetingTranscriptCorrectionResult> apply(
        const MeetingTranscriptCorrectionRequest& request, UndoManager* manager)
    {
        const QPointer<UndoManager> undo(manager);
        return QCoro::waitFor(service->apply(request, undo));
    }
    static MeetingTranscriptCorrectionRequest kubernetes(bool remember = false, bool allMatches = false)
    {
        return {"m1", 0, "cooper netties", {7, 21}, "Kubernetes", remember, allMatches};
    }
    std::string text()
    {
        const auto row = database->meetingBySlug("m1");
        return row && *row ? (*row)->transcriptMD.value_or("") : "";
    }
    std::int64_t revision()
    {
        const auto row = database->meetingBySlug("m1");
        return row && *row ? (*row)->transcriptRevision : -1;
    }
    std::size_t entries()
    {
        const auto all = database->terminologyEntries(WorkspaceID::personal());
        return all ? all->size() : 99;
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
    NotificationBus bus;
    std::unique_ptr<MeetingTranscriptService> service;
    std::vector<std::pair<QString, NotificationUserInfo>> posts;
    UndoManager undo;
};

TEST_F(TranscriptServiceTest, PlainCorrectionIsStoredAnnouncedAndUndoneAndRedoneUnderNewRevisions)
{
    const std::string before = text();
    const auto result = apply(kubernetes(), &undo);
    ASSERT_TRUE(result) << result.error().errorDescription().toStdString();
    EXPECT_EQ(*result, (MeetingTranscriptCorrectionResult {1, std::nullopt}));
    const std::string after = text();
    EXPECT_NE(after.find("we run Kubernetes here"), std::string::npos);
    EXPECT_EQ(posts, (std::vector<std::pair<QString, NotificationUserInfo>> {
                         {AppNotificationName::meetingTranscriptDidChange, {{"slug", "m1"}}},
                         {AppNotificationName::meetingsDidChange, {}}}));
    EXPECT_EQ(undo.undoActionName(), "Correct Transcript");
    const auto stored = database->corrections("M1");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front().originalText, "cooper netties");
    EXPECT_EQ(stored->front().origin, TranscriptCorrectionOrigin::manual);

    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return revision() == 2; }));
    EXPECT_EQ(text(), before);
    ASSERT_TRUE(waitUntil([&] { return undo.canRedo(); }));
    EXPECT_EQ(undo.redoActionName(), "Correct Transcript");
    undo.redo();
    ASSERT_TRUE(waitUntil([&] { return revision() == 3 && undo.canUndo(); }));
    EXPECT_EQ(text(), after);
    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return revision() == 4; }));
    EXPECT_EQ(text(), before);
    const auto restored = database->corrections("M1");
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->empty());
}

TEST_F(TranscriptServiceTest, AllMatchesCorrectsEveryPlaceWithTheSelectionLast)
{
    const auto result = apply(kubernetes(false, true), nullptr);
    ASSERT_TRUE(result);
    const auto stored = database->corrections("M1");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ(stored->at(0).turnIndex, 0);
    EXPECT_EQ(stored->at(1).turnIndex, 1);
    EXPECT_NE(text().find("Kubernetes again"), std::string::npos);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(TranscriptServiceTest, RememberedCorrectionUndoDeletesTheEntryAndRedoBringsItBackUnderItsIDs)
{
    const auto result = apply(kubernetes(true), &undo);
    ASSERT_TRUE(result) << result.error().errorDescription().toStdString();
    ASSERT_TRUE(result->rememberedTerminology);
    EXPECT_TRUE(result->rememberedTerminology->created);
    const auto entry = database->terminologyEntries(WorkspaceID::personal());
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->size(), 1u);
    const TerminologyEntry created = entry->front().entry;
    ASSERT_EQ(created.variants.size(), 1u);
    EXPECT_EQ(created.variants.front().text, "cooper netties");

    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return revision() == 2 && undo.canRedo(); }));
    EXPECT_EQ(entries(), 0u);
    undo.redo();
    ASSERT_TRUE(waitUntil([&] { return revision() == 3 && undo.canUndo(); }));
    const auto again = database->terminologyEntries(WorkspaceID::personal());
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ(again->front().entry, created);
    const auto links = database->corrections("M1");
    ASSERT_TRUE(links);
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ(links->front().terminologyVariantID, created.variants.front().id);
}

TEST_F(TranscriptServiceTest, AnUndoWhoseWriteFailsKeepsTheTranscriptAndWarns)
{
    ASSERT_TRUE(apply(kubernetes(), &undo));
    const std::string after = text();
    ASSERT_TRUE(database->queue().withConnection([](Connection& c) {
        return c.execute("CREATE TRIGGER refuse BEFORE UPDATE OF transcript_md ON meeting BEGIN SELECT RAISE(ABORT, 'no'); END");
    }));
    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return !service->postSaveWarningSets().empty(); }));
    EXPECT_EQ(service->postSaveWarningSets().at("m1"), std::set {Warning::correctionUndoFailed});
    EXPECT_EQ(text(), after);
    EXPECT_EQ(revision(), 1);
    EXPECT_FALSE(undo.canRedo());
}

TEST_F(TranscriptServiceTest, AnUndoOverAnotherWritersChangeStoresNothingAndEndsTheChain)
{
    ASSERT_TRUE(apply(kubernetes(true), &undo));
    // Another window corrected the meeting meanwhile.
    const std::vector others {turn(0, "edited elsewhere"), turn(1, "too")};
    ASSERT_TRUE(database->replaceTranscript("m1", "elsewhere", others, {}, std::nullopt, true, {}));
    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return !service->postSaveWarningSets().empty(); }));
    EXPECT_EQ(text(), "elsewhere");
    EXPECT_EQ(entries(), 1u);  // the remembered term stays with the edit that was kept
    EXPECT_FALSE(undo.canRedo());
}

TEST_F(TranscriptServiceTest, ASecondUpdateWhileTheFirstWaitsIsRefused)
{
    const QPointer<UndoManager> none;
    const MeetingTranscriptCorrectionRequest first = kubernetes();
    auto running = service->apply(first, none);
    const auto second = apply({"m1", 1, "again", {15, 20}, "anew", false, false}, nullptr);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), MeetingTranscriptServiceError::of(Kind::operationInProgress));
    EXPECT_EQ(second.error().errorDescription(), "A transcript update is already in progress.");
    const auto done = QCoro::waitFor(std::move(running));
    ASSERT_TRUE(done);
    EXPECT_TRUE(apply({"m1", 1, "again", {15, 20}, "anew", false, false}, nullptr));
}

// A meeting window that closes during a save takes its service with it: the save must end
// without touching the service again (it crashed here).
TEST_F(TranscriptServiceTest, AServiceGoneDuringASaveIsLeftAlone)
{
    for (const bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "rename" : "correction");
        service = std::make_unique<MeetingTranscriptService>(database, &bus);
        const QPointer<UndoManager> undoing(&undo);
        bool ended = false;
        bool failed = false;
        auto finish = [&](bool ok) {
            ended = true;
            failed = !ok;
        };
        if (rename) {
            service->renameSpeaker("m1", "Ann", "Anna", undoing).then([&](auto result) {
                finish(result.has_value());
            });
        } else {
            service->apply(kubernetes(), undoing).then([&](auto result) { finish(result.has_value()); });
        }
        service.reset();
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        EXPECT_TRUE(failed);
        EXPECT_FALSE(undo.canUndo());
    }
}

TEST_F(TranscriptServiceTest, RefusalsStoreNothingAndPostNothing)
{
    struct Case {
        const char* name;
        MeetingTranscriptCorrectionRequest request;
        MeetingTranscriptServiceError expected;
    };
    const Case cases[] = {
        {"missing meeting", {"gone", 0, "x", {0, 1}, "y", false, false}, MeetingTranscriptServiceError::of(Kind::meetingNotFound)},
        {"missing turn", {"m1", 9, "we", {0, 2}, "We", false, false}, MeetingTranscriptServiceError::of(Kind::turnNotFound)},
        {"moved text", {"m1", 0, "wa", {0, 2}, "We", false, false}, MeetingTranscriptServiceError::of(Kind::selectionChanged)},
    };
    for (const Case& c : cases) {
        const auto result = apply(c.request, &undo);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
    EXPECT_EQ(revision(), 0);
    EXPECT_TRUE(posts.empty());
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(TranscriptServiceTest, ARememberedSpellingHeldByAnotherTermIsAConflictWithItsSentence)
{
    ASSERT_TRUE(database->createOrMergeTerminologyEntry("Kubernetes", {"cooper netties"}, WorkspaceID::personal(), true, {}));
    const auto result = apply({"m1", 0, "cooper netties", {7, 21}, "K8s", true, false}, &undo);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), MeetingTranscriptServiceError::conflict("cooper netties", "Kubernetes"));
    EXPECT_EQ(result.error().errorDescription(), "\u201Ccooper netties\u201D is already recognized as Kubernetes.");
    EXPECT_EQ(revision(), 0);
}

TEST_F(TranscriptServiceTest, RenameRelabelsEveryTurnOfTheSpeakerAndUndoBringsTheOldLabelBack)
{
    const QPointer<UndoManager> manager(&undo);
    const auto renamed = QCoro::waitFor(service->renameSpeaker("m1", "Ann", "  Anna Berg \n", manager));
    ASSERT_TRUE(renamed) << renamed.error().errorDescription().toStdString();
    EXPECT_EQ(*renamed, "Anna Berg");
    const auto turns = database->turns("M1");
    ASSERT_TRUE(turns);
    EXPECT_EQ(turns->at(0).speaker, "Anna Berg");
    EXPECT_EQ(turns->at(1).speaker, "Ben");
    EXPECT_NE(text().find("Anna Berg: we run"), std::string::npos);
    EXPECT_EQ(undo.undoActionName(), "Rename Speaker");

    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return revision() == 2 && undo.canRedo(); }));
    EXPECT_NE(text().find("Ann: we run"), std::string::npos);
    EXPECT_EQ(undo.redoActionName(), "Rename Speaker");

    struct Case {
        const char* name;
        std::string from, to;
        Kind expected;
    };
    const Case refusals[] = {
        {"blank name", "Ben", " \t", Kind::emptyCorrectForm},
        {"same name", "Ben", "Ben ", Kind::unchangedCorrection},
        {"nobody has the label", "Cleo", "Chloe", Kind::turnNotFound},
    };
    for (const Case& c : refusals) {
        const auto refused = QCoro::waitFor(service->renameSpeaker("m1", c.from, c.to, manager));
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().kind, c.expected) << c.name;
    }
    EXPECT_EQ(revision(), 2);
}

TEST_F(TranscriptServiceTest, AFailedRenameUndoWarnsUntilDismissed)
{
    const QPointer<UndoManager> manager(&undo);
    ASSERT_TRUE(QCoro::waitFor(service->renameSpeaker("m1", "Ben", "Benedikt", manager)));
    ASSERT_TRUE(database->queue().withConnection([](Connection& c) {
        return c.execute("CREATE TRIGGER refuse BEFORE UPDATE OF transcript_md ON meeting BEGIN SELECT RAISE(ABORT, 'no'); END");
    }));
    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return !service->postSaveWarningSets().empty(); }));
    EXPECT_EQ(service->postSaveWarningSets().at("m1"), std::set {Warning::speakerRenameFailed});
    service->setPostSaveWarning(Warning::speakerRenameFailed, false, "m1");
    EXPECT_TRUE(service->postSaveWarningSets().empty());
}

}  // namespace
