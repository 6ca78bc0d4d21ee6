#include "Meetings/Database/MeetingRecordMapping.h"
#include "Meetings/Detail/MeetingCommands.h"
#include "Meetings/Transcript/MeetingProtocolBackfill.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"

#include "../Database/LogCapture.h"

#include "ChatServer.h"
#include "Protocol/Generation/OpenAIProtocolGenerator.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "EventLoopWait.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using namespace chattest;
using namespace std::chrono_literals;
using Phase = MeetingProtocolRegenerationState::Phase;
using Failure = MeetingProtocolRegenerationFailure;
using Verdict = RemoteProcessingGate::Verdict;

// An encrypted meeting and the service with an OpenAI-compatible generator on the test's own server.
class ProtocolRegeneration : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x17);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        MeetingRow row;
        row.id = "M1";
        row.slug = "m1";
        row.title = "Sync";
        const std::vector<TranscriptTurnRow> turns {{"M1", 0, 0, "Ann", "we ship on friday", "we ship on friday"}};
        ASSERT_TRUE(database->upsert(row, {}, turns, {}, {}, {}, std::nullopt));
        bus.observe(AppNotificationName::meetingStagesDidChange, &bus, [this](const NotificationUserInfo&) { ++stagePosts; });
        bus.observe(AppNotificationName::meetingTranscriptDidChange, &bus, [this](const NotificationUserInfo&) { ++changePosts; });
    }
    void makeService()
    {
        MeetingTranscriptService::SummaryCallbacks callbacks;
        callbacks.makeGenerator = [this](std::optional<std::string>) -> std::shared_ptr<ProtocolGenerating> {
            if (!configured) {
                return nullptr;
            }
            OpenAIProtocolGenerator::Settings s;
            s.endpoint = QUrl(QString::fromStdString(server.url("/v1")));
            s.model = "llama3.1";
            s.language = "English";
            s.session = &session;
            return std::make_shared<OpenAIProtocolGenerator>(s);
        };
        callbacks.summaryModelReady = [this] { return modelReady; };
        callbacks.summaryRemoteVerdict = [this] { return verdict; };
        service = std::make_unique<MeetingTranscriptService>(database, &bus, callbacks);
    }
    Phase phase() { return service->protocolRegenerationState("m1").phase; }
    std::string summary()
    {
        const auto row = database->meetingBySlug("m1");
        return row && *row ? (*row)->protocolMD.value_or("<none>") : "<gone>";
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
    LoopbackHttpServer server;
    QNetworkAccessManager session;
    NotificationBus bus;
    std::unique_ptr<MeetingTranscriptService> service;
    bool configured = true;
    bool modelReady = true;
    Verdict verdict = Verdict::allowed;
    int stagePosts = 0;
    int changePosts = 0;
};

TEST_F(ProtocolRegeneration, StoresTheSummaryWithItsProvenanceAgainstTheRevision)
{
    server.route("/v1/chat/completions", streamed(content("## Summary\n\nWe ship on Friday.") + finish("stop") + done));
    makeService();
    ASSERT_TRUE(service->startProtocolRegeneration("m1"));
    EXPECT_FALSE(service->startProtocolRegeneration("m1"));
    EXPECT_EQ(service->regeneratingSlugs(), std::set<std::string> {"m1"});
    ASSERT_TRUE(waitUntil([&] { return phase() == Phase::idle; }));
    EXPECT_NE(summary().find("We ship on Friday."), std::string::npos);
    EXPECT_EQ(server.requestsTo("/v1/chat/completions").size(), 1u);
    EXPECT_EQ(stagePosts, 1);
    EXPECT_EQ(changePosts, 1);
    const auto provenance = database->outputProvenance("M1");
    ASSERT_TRUE(provenance);
    const OutputProvenance& stored = provenance->at(OutputContentKind::summary);
    EXPECT_EQ(stored.sourceTranscriptRevision, 0);
    EXPECT_EQ(stored.model, "llama3.1");
    const auto row = database->meetingBySlug("m1");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->protocolRevision, 0);
    EXPECT_FALSE((*row)->protocolStale);
    EXPECT_EQ((*row)->protocolLanguageApplied, "English");
}

TEST_F(ProtocolRegeneration, OutputsCannotBeRedoneWhileTheSummaryIsWrittenAgain)
{
    server.route("/v1/chat/completions", streamed(content("## Again") + finish("stop") + done));
    makeService();
    MeetingRecord record;
    record.slug = "m1";
    record.hasProtocol = true;
    MeetingRecord other = record;
    other.slug = "m2";
    EXPECT_TRUE(MeetingCommands::canRedoOutputs(record, *service));
    ASSERT_TRUE(service->startProtocolRegeneration("m1"));
    EXPECT_FALSE(MeetingCommands::canRedoOutputs(record, *service));
    EXPECT_TRUE(MeetingCommands::canRedoOutputs(other, *service));
    ASSERT_TRUE(waitUntil([&] { return phase() == Phase::idle; }));
    EXPECT_TRUE(MeetingCommands::canRedoOutputs(record, *service));
    record.hasProtocol = false;
    EXPECT_FALSE(MeetingCommands::canRedoOutputs(record, *service));
}

TEST_F(ProtocolRegeneration, ACorrectionWhileTheServerHoldsItsReplyLeavesIdleAndRefusesTheLateSummary)
{
    server.route("/v1/chat/completions", streamed(content("## Late") + finish("stop") + done, 4, 300ms));
    makeService();
    ASSERT_TRUE(service->startProtocolRegeneration("m1"));
    ASSERT_TRUE(waitUntil([&] { return !server.requestsTo("/v1/chat/completions").empty(); }));
    const int stagesBefore = stagePosts;
    const MeetingTranscriptCorrectionRequest request {"m1", 0, "friday", {11, 17}, "Friday", false, false};
    const QPointer<UndoManager> none;
    const auto corrected = QCoro::waitFor(service->apply(request, none));
    ASSERT_TRUE(corrected);
    EXPECT_EQ(phase(), Phase::idle);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(summary(), "<none>");
    EXPECT_EQ(stagePosts, stagesBefore);
    EXPECT_EQ(phase(), Phase::idle);
}

TEST_F(ProtocolRegeneration, RefusalsBeforeAnyRequestFailWithTheirReason)
{
    struct Case {
        const char* name;
        bool configured, modelReady;
        Verdict verdict;
        Failure expected;
    };
    const Case cases[] = {
        {"no provider", false, true, Verdict::allowed, Failure::notConfigured},
        {"remote not accepted", true, true, Verdict::needsAcceptance, Failure::remoteNotConfirmed},
        {"model missing", true, false, Verdict::allowed, Failure::modelNotDownloaded},
    };
    server.route("/v1/chat/completions", streamed(content("x") + finish("stop") + done));
    makeService();
    for (const Case& c : cases) {
        configured = c.configured;
        modelReady = c.modelReady;
        verdict = c.verdict;
        ASSERT_TRUE(service->startProtocolRegeneration("m1")) << c.name;
        ASSERT_TRUE(waitUntil([&] { return phase() == Phase::failed; })) << c.name;
        EXPECT_EQ(service->protocolRegenerationState("m1").failure, c.expected) << c.name;
        service->clearProtocolRegenerationFailure("m1");
        EXPECT_EQ(phase(), Phase::idle) << c.name;
    }
    EXPECT_TRUE(server.requestsTo("/v1/chat/completions").empty());
    EXPECT_EQ(summary(), "<none>");
}

MeetingRecord record(std::string slug, std::string title, MeetingStageStatus summary)
{
    MeetingRecord meeting;
    meeting.slug = std::move(slug);
    meeting.title = std::move(title);
    meeting.ladder.steps = {{MeetingStage::protocolDoc, summary, false, {}}};
    return meeting;
}

TEST_F(ProtocolRegeneration, BackfillTakesAvailableAndStaleSummariesAndAStopEndsItAfterTheCurrentMeeting)
{
    const std::vector meetings {record("m1", "First", MeetingStageStatus::available()),
                                record("m0", "Fresh", MeetingStageStatus::done()),
                                record("m2", "Second", MeetingStageStatus::stale())};
    EXPECT_EQ(MeetingProtocolBackfill::candidates(meetings).size(), 2u);

    server.route("/v1/chat/completions", streamed(content("## Done") + finish("stop") + done, 3, 100ms));
    makeService();
    MeetingProtocolBackfill backfill(*service);
    backfill.start({record("m0", "Fresh", MeetingStageStatus::done())});
    EXPECT_FALSE(backfill.progress());

    const meetingstest::LogCapture log("com.tallyhollow.MeetingProtocolBackfill");
    backfill.start(meetings);
    ASSERT_TRUE(backfill.progress());
    EXPECT_EQ(*backfill.progress(), (MeetingProtocolBackfill::Progress {0, 2, "First"}));
    ASSERT_TRUE(waitUntil([&] { return !server.requestsTo("/v1/chat/completions").empty(); }));
    backfill.requestStop();
    std::int64_t completed = -1;
    QObject::connect(&backfill, &MeetingProtocolBackfill::progressChanged, &backfill, [&] {
        if (backfill.progress()) {
            completed = backfill.progress()->completed;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return !backfill.isRunning(); }));
    EXPECT_EQ(completed, 1);
    EXPECT_NE(summary().find("Done"), std::string::npos);
    EXPECT_EQ(server.requestsTo("/v1/chat/completions").size(), 1u);
    EXPECT_EQ(log.count("protocol_backfill_started count=2"), 1u);
    EXPECT_EQ(log.count("protocol_backfill_finished done=1 stopped=1"), 1u);
}

TEST_F(ProtocolRegeneration, TemplateAndLanguageChoicesAreStoredAndAnnounced)
{
    makeService();
    const std::string general = ProtocolTemplateCatalog::general().promptFragment;
    EXPECT_EQ(QCoro::waitFor(service->templateFragment(std::nullopt)), general);
    EXPECT_EQ(QCoro::waitFor(service->templateFragment(std::string("no-such-template"))), general);

    const auto templates = QCoro::waitFor(service->protocolTemplates(WorkspaceID::personal()));
    ASSERT_FALSE(templates.empty());
    EXPECT_EQ(templates.front().id, "general");
    const std::string other = templates.back().id;
    EXPECT_EQ(QCoro::waitFor(service->templateFragment(other)), templates.back().promptFragment);

    EXPECT_TRUE(QCoro::waitFor(service->setProtocolTemplate("m1", other)));
    EXPECT_TRUE(QCoro::waitFor(service->setProtocolLanguage("m1", "German")));
    EXPECT_FALSE(QCoro::waitFor(service->setProtocolLanguage("gone", "German")));
    EXPECT_EQ(changePosts, 2);
    const auto row = database->meetingBySlug("m1");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->protocolTemplateID, other);
    EXPECT_EQ((*row)->protocolTemplateSource, "manual");
    EXPECT_EQ((*row)->protocolLanguage, "German");
    EXPECT_FALSE((*row)->protocolStale);  // a choice alone never marks the summary stale
}

TEST_F(ProtocolRegeneration, ASummaryIsOutOfDateWhenTheChoiceDiffersFromWhatMadeIt)
{
    makeService();
    const auto summaryStage = [this] {
        const auto row = database->meetingBySlug("m1");
        EXPECT_TRUE(row && *row);
        const auto meeting = MeetingRecordMapping::record(**row, {}, folder.path(), {});
        return MeetingStageState::ladder(meeting.stageInputs(), ProcessingDepth::protocolFull, {})
            .status(MeetingStage::protocolDoc);
    };
    const auto templates = QCoro::waitFor(service->protocolTemplates(WorkspaceID::personal()));
    ASSERT_GE(templates.size(), 2u);
    const std::string other = templates.back().id;

    // Without a summary no choice makes anything out of date.
    ASSERT_TRUE(QCoro::waitFor(service->setProtocolTemplate("m1", other)));
    ASSERT_TRUE(QCoro::waitFor(service->setProtocolLanguage("m1", "German")));
    EXPECT_NE(summaryStage(), MeetingStageStatus::stale());

    ASSERT_TRUE(database->queue().withConnection([](Connection& c) {
        return c.run("UPDATE meeting SET protocol_md = 'Done', protocol_stale = 0, protocol_template_id = 'general', "
                     "protocol_template_applied_id = 'general', protocol_language = 'English', "
                     "protocol_language_applied = 'English' WHERE slug = 'm1'");
    }));
    EXPECT_EQ(summaryStage(), MeetingStageStatus::done());

    struct Step {
        const char* name;
        std::optional<std::string> templateID;
        std::optional<std::string> language;
        MeetingStageStatus expected;
    };
    const std::vector<Step> steps {
        {"another template", other, std::nullopt, MeetingStageStatus::stale()},
        {"the applied template again", "general", std::nullopt, MeetingStageStatus::done()},
        {"another language", std::nullopt, "German", MeetingStageStatus::stale()},
        {"the applied language again", std::nullopt, "English", MeetingStageStatus::done()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.templateID) {
            ASSERT_TRUE(QCoro::waitFor(service->setProtocolTemplate("m1", *step.templateID)));
        }
        if (step.language) {
            ASSERT_TRUE(QCoro::waitFor(service->setProtocolLanguage("m1", *step.language)));
        }
        EXPECT_EQ(summaryStage(), step.expected);
        const auto row = database->meetingBySlug("m1");
        EXPECT_FALSE((*row)->protocolStale);
    }
}

}  // namespace
