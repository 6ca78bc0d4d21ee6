#include "Meetings/Transcript/MeetingTitleEdit.h"
#include "Meetings/Transcript/MeetingTitleSuggestionCommand.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"

#include "../../UI/ToastTestSupport.h"

#include "ChatServer.h"
#include "Protocol/Generation/OpenAIProtocolGenerator.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "EventLoopWait.h"
#include "TemporaryFolder.h"
#include "UI/ToastCenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using namespace chattest;
using Verdict = RemoteProcessingGate::Verdict;

const QString renamed = QStringLiteral("Renamed \u201CSync\u201D to \u201CLaunch plan\u201D");

// An encrypted meeting with a summary, and the service asking the test's own chat server.
class TitleSuggestion : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x29);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        MeetingRow row;
        row.id = "M1";
        row.slug = "m1";
        row.title = "Sync";
        row.protocolMD = "## Summary\n\nWe agreed to launch the new plan on Friday.";
        row.protocolLanguageApplied = "German";
        ASSERT_TRUE(database->upsert(row, {}, {}, {}, {}, {}, std::nullopt));
        bus.observe(AppNotificationName::meetingsDidChange, &bus, [this](const NotificationUserInfo&) { ++listPosts; });
        reply("Launch plan");

        MeetingTranscriptService::SummaryCallbacks callbacks;
        callbacks.makeGenerator = [this](std::optional<std::string> language) -> std::shared_ptr<ProtocolGenerating> {
            languages.push_back(language.value_or("<default>"));
            if (!configured) {
                return nullptr;
            }
            OpenAIProtocolGenerator::Settings s;
            s.endpoint = QUrl(QString::fromStdString(server.url("/v1")));
            s.model = "llama3.1";
            s.language = language.value_or("English");
            s.session = &session;
            return std::make_shared<OpenAIProtocolGenerator>(s);
        };
        callbacks.summaryModelReady = [this] { return modelReady; };
        callbacks.summaryRemoteVerdict = [this] { return verdict; };
        service = std::make_unique<MeetingTranscriptService>(database, &bus, callbacks);
    }
    void reply(const std::string& title)
    {
        server.route("/v1/chat/completions", streamed(content(title) + finish("stop") + done));
    }
    std::size_t requests() { return server.requestsTo("/v1/chat/completions").size(); }
    std::string title()
    {
        const auto row = database->meetingBySlug("m1");
        return row && *row ? (*row)->title : "<gone>";
    }
    void runCommand(UndoManager* undo)
    {
        QCoro::waitFor(MeetingTitleSuggestionCommand::run("m1", *service, database, toasts, undo));
    }
    const Toast& onlyToast()
    {
        EXPECT_EQ(toasts.pending().size(), 1u);
        return toasts.pending().back();
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
    LoopbackHttpServer server;
    QNetworkAccessManager session;
    NotificationBus bus;
    ToastCenter toasts {std::make_shared<ManualScheduler>(), std::make_shared<RecordingAnnouncer>()};
    std::unique_ptr<MeetingTranscriptService> service;
    std::vector<std::string> languages;
    bool configured = true;
    bool modelReady = true;
    Verdict verdict = Verdict::allowed;
    int listPosts = 0;
};

TEST_F(TitleSuggestion, PressedTwiceMakesOneRequestAndOneToastAndStoresTheTitleWithItsProvenance)
{
    UndoManager undo;
    int inFlightChanges = 0;
    QObject::connect(service.get(), &MeetingTranscriptService::titleSuggestionsInFlightChanged, service.get(),
                     [&] { ++inFlightChanges; });
    auto first = MeetingTitleSuggestionCommand::run("m1", *service, database, toasts, &undo);
    EXPECT_EQ(service->titleSuggestionsInFlight(), std::set<std::string> {"m1"});
    auto second = MeetingTitleSuggestionCommand::run("m1", *service, database, toasts, &undo);
    const auto direct = QCoro::waitFor(service->suggestNewTitle("m1"));
    EXPECT_EQ(direct.kind, MeetingTitleSuggestionOutcome::Kind::failed);
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(first));

    EXPECT_EQ(requests(), 1u);
    EXPECT_TRUE(service->titleSuggestionsInFlight().empty());
    EXPECT_EQ(inFlightChanges, 2);  // in and out once; the refused requests change nothing
    EXPECT_EQ(onlyToast().message, renamed);
    ASSERT_TRUE(onlyToast().action);
    EXPECT_EQ(onlyToast().action->title, "Undo");
    EXPECT_EQ(title(), "Launch plan");
    // Without a chosen language the model is asked in the language of the stored summary.
    EXPECT_EQ(languages.back(), "German");
    EXPECT_GE(listPosts, 1);

    const auto provenance = database->outputProvenance("M1");
    ASSERT_TRUE(provenance);
    const OutputProvenance& stored = provenance->at(OutputContentKind::suggestedTitle);
    EXPECT_EQ(stored.titleSource, OutputTitleSource::aiSuggested);
    EXPECT_EQ(stored.titleApplied, true);
    EXPECT_EQ(stored.previousTitleSource, OutputTitleSource::initial);
    EXPECT_EQ(stored.model, "llama3.1");
    EXPECT_FALSE(stored.sourceTranscriptRevision);

    EXPECT_EQ(undo.undoActionName(), "Rename with AI");
    const int postsBefore = listPosts;
    onlyToast().action->perform();
    ASSERT_TRUE(waitUntil([&] { return title() == "Sync"; }));
    ASSERT_TRUE(waitUntil([&] { return listPosts > postsBefore; }));
    EXPECT_FALSE(undo.canRedo());
}

TEST_F(TitleSuggestion, ToastUndoIsIgnoredOnceAnotherUndoWasRegisteredAndRestoresDirectlyWithoutAManager)
{
    UndoManager undo;
    runCommand(&undo);
    ASSERT_EQ(title(), "Launch plan");
    QString typed;
    MeetingTitleEdit::rename("a", "b", &undo, [&](const QString& t) { typed = t; });
    onlyToast().action->perform();
    EXPECT_EQ(typed, "b");
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(title(), "Launch plan");

    reply("Launch plan v2");
    ToastCenter windowWithoutUndo(std::make_shared<ManualScheduler>(), std::make_shared<RecordingAnnouncer>());
    QCoro::waitFor(MeetingTitleSuggestionCommand::run("m1", *service, database, windowWithoutUndo, nullptr));
    ASSERT_EQ(title(), "Launch plan v2");
    ASSERT_EQ(windowWithoutUndo.pending().size(), 1u);
    ASSERT_TRUE(windowWithoutUndo.pending().back().action);
    windowWithoutUndo.pending().back().action->perform();
    EXPECT_TRUE(waitUntil([&] { return title() == "Launch plan"; }));
}

TEST_F(TitleSuggestion, EveryOtherOutcomeHasItsToastAndLeavesTheTitle)
{
    struct Case {
        const char* name;
        bool configured, modelReady, hasSummary;
        Verdict verdict;
        const char* reply;
        std::size_t requests;
        QString message;
        const char* title;
    };
    const QString setUp = QStringLiteral("Set up a summary provider in Settings.");
    const QString cannot = QStringLiteral("Couldn't suggest a new name");
    const Case cases[] = {
        {"no provider", false, true, true, Verdict::allowed, "x", 0, setUp, "Sync"},
        {"model missing", true, false, true, Verdict::allowed, "x", 0, setUp, "Sync"},
        {"remote not accepted", true, true, true, Verdict::needsAcceptance, "x", 0,
         QStringLiteral("Summaries are pointed at a server you have not confirmed. Nothing is sent until you review it."),
         "Sync"},
        {"same title", true, true, true, Verdict::allowed, "Sync", 1, QStringLiteral("The name didn't change"), "Sync"},
        {"other capitalisation", true, true, true, Verdict::allowed, "SYNC", 1,
         QStringLiteral("Renamed \u201CSync\u201D to \u201CSYNC\u201D"), "SYNC"},
        {"no summary", true, true, false, Verdict::allowed, "x", 0, cannot, "Sync"},
    };
    for (const Case& c : cases) {
        MeetingRow row = **database->meetingBySlug("m1");
        row.title = "Sync";
        row.protocolMD = c.hasSummary ? std::optional<std::string>("## Summary\n\nLaunch on Friday.") : std::nullopt;
        ASSERT_TRUE(database->upsert(row, {}, {}, {}, {}, {}, std::nullopt)) << c.name;
        configured = c.configured;
        modelReady = c.modelReady;
        verdict = c.verdict;
        reply(c.reply);
        const std::size_t before = requests();
        ToastCenter center(std::make_shared<ManualScheduler>(), std::make_shared<RecordingAnnouncer>());
        QCoro::waitFor(MeetingTitleSuggestionCommand::run("m1", *service, database, center, nullptr));
        EXPECT_EQ(requests() - before, c.requests) << c.name;
        ASSERT_EQ(center.pending().size(), 1u) << c.name;
        EXPECT_EQ(center.pending().back().message, c.message) << c.name;
        EXPECT_EQ(title(), c.title) << c.name;
    }
}

TEST(TitleEdit, ManualRenameUndoesAndRedoesUnderItsName)
{
    UndoManager undo;
    QString title = "A";
    const auto apply = [&](const QString& t) { title = t; };
    MeetingTitleEdit::rename("A", "B", &undo, apply);
    EXPECT_EQ(title, "B");
    EXPECT_EQ(undo.undoActionName(), "Rename Meeting");
    undo.undo();
    EXPECT_EQ(title, "A");
    EXPECT_EQ(undo.redoActionName(), "Rename Meeting");
    undo.redo();
    EXPECT_EQ(title, "B");
    EXPECT_EQ(undo.undoActionName(), "Rename Meeting");
    MeetingTitleEdit::rename("B", "C", nullptr, apply);
    EXPECT_EQ(title, "C");
}

}  // namespace
