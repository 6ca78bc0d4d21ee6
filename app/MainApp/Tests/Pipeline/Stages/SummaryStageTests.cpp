#include "StageTestFixture.h"

#include "Meetings/Database/SummaryWarning.h"
#include "Pipeline/Stages/SummaryTemplateChoice.h"
#include "Protocol/Generation/OpenAIProtocolGenerator.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

namespace {

class SummaryStageTest : public PipelineStagesTest {
protected:
    PipelineQueueConfig summarising(std::shared_ptr<ProtocolGenerating> generator)
    {
        auto c = config();
        c.protocolGeneratorFactory = [this, generator](std::optional<std::string> language) {
            askedLanguages.push_back(language);
            return generator;
        };
        c.onLocalModelUnavailable = [this](const QUuid& id, const std::string& title) {
            missingModel.emplace_back(id, title);
        };
        return c;
    }

    PipelineJob recorded(const std::string& title)
    {
        auto j = job(title);
        j.mixPath = stored(title, ArtifactKind::mix, bursts(4, {{0.5, 1.5}, {2.0, 3.5}}));
        return j;
    }

    std::optional<MeetingRow> meetingOf(const PipelineJob& j) { return meetings->meetingBySlug(targetSlug(j)).value(); }

    std::vector<std::optional<std::string>> askedLanguages;
    std::vector<std::pair<QUuid, std::string>> missingModel;
};

}  // namespace

TEST_F(SummaryStageTest, AFinishedJobGetsItsSummaryTitleAndTheirProvenance)
{
    auto generator = std::make_shared<ScriptedGenerator>();
    PipelineQueue queue(summarising(generator));
    const auto j = recorded("Weekly sync");
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);

    ASSERT_EQ(queue.job(j.id)->state, JobState::done);
    EXPECT_EQ(stateChanges(j.id), (std::vector<std::string> {"waiting", "transcribing", "generatingProtocol", "done"}));
    ASSERT_EQ(generator->summarised.size(), 1U);
    EXPECT_EQ(generator->summarised[0], "[00:00] sound of 1.0 seconds\n[00:02] sound of 1.5 seconds");
    // No person chose a template and the recording reads as nothing in particular: the general one.
    EXPECT_NE(generator->systemPrompts[0].find(ProtocolTemplateCatalog::general().promptFragment), std::string::npos);

    const auto meeting = meetingOf(j);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->protocolMD, generator->summary);
    EXPECT_EQ(meeting->protocolTemplateAppliedID, "general");
    EXPECT_EQ(meeting->protocolLanguageApplied, "English");
    EXPECT_EQ(meeting->title, "Budget Review");
    EXPECT_EQ(meeting->titleAuto, "Weekly sync");
    const auto provenance = meetings->outputProvenance(meeting->id).value();
    ASSERT_TRUE(provenance.contains(OutputContentKind::summary));
    EXPECT_EQ(provenance.at(OutputContentKind::summary).provider, "Scripted");
    EXPECT_EQ(provenance.at(OutputContentKind::summary).appVersion, "9.9");
    EXPECT_EQ(provenance.at(OutputContentKind::summary).sourceTranscriptRevision, meeting->transcriptRevision);
    ASSERT_TRUE(provenance.contains(OutputContentKind::suggestedTitle));
    const auto& title = provenance.at(OutputContentKind::suggestedTitle);
    EXPECT_EQ(title.titleSource, OutputTitleSource::aiSuggested);
    EXPECT_EQ(title.titleApplied, true);
    EXPECT_EQ(title.previousTitleSource, OutputTitleSource::initial);
}

TEST_F(SummaryStageTest, APersonsTitleIsNeitherAskedForNorReplaced)
{
    auto generator = std::make_shared<ScriptedGenerator>();
    PipelineQueue queue(summarising(generator));
    auto j = recorded("Board meeting");
    j.titleIsUserChosen = true;
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);

    const auto meeting = meetingOf(j);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->protocolMD, generator->summary);
    EXPECT_EQ(generator->titleCalls, 0);
    EXPECT_EQ(meeting->title, "Board meeting");
    EXPECT_FALSE(queue.results(j.id)->suggestedTitle);
}

TEST_F(SummaryStageTest, WithoutAGeneratorTheJobIsDoneWithoutSummaryOrWarning)
{
    auto c = config();
    c.protocolGeneratorFactory = [](std::optional<std::string>) { return std::shared_ptr<ProtocolGenerating> {}; };
    PipelineQueue queue(c);
    const auto j = recorded("Quiet");
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);

    ASSERT_EQ(queue.job(j.id)->state, JobState::done);
    EXPECT_EQ(stateChanges(j.id), (std::vector<std::string> {"waiting", "transcribing", "done"}));
    EXPECT_TRUE(queue.job(j.id)->warnings.empty());
    const auto* results = queue.results(j.id);
    ASSERT_TRUE(results);
    EXPECT_FALSE(results->generatedProtocol);
    EXPECT_FALSE(results->protocolTemplate);
    EXPECT_FALSE(meetingOf(j)->protocolMD);
}

TEST_F(SummaryStageTest, AFailedSummaryWarnsByItsCauseAndARetryClearsTheWarning)
{
    // Nothing listens on this port: a real connection failure of a configured endpoint.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const auto port = closed.serverPort();
    closed.close();
    QNetworkAccessManager network;
    OpenAIProtocolGenerator::Settings endpoint;
    endpoint.endpoint = QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
    endpoint.model = "m";
    endpoint.language = "English";
    endpoint.session = &network;

    struct Case {
        std::string name;
        std::function<std::shared_ptr<ProtocolGenerating>()> generator;
        std::string warning;
        bool asksForTheModel;
    };
    const std::vector<Case> cases {
        {"the built-in runtime cannot be reached",
         [] {
             auto g = std::make_shared<ScriptedGenerator>();
             g->usesLocalRuntime = true;
             g->failure = ProtocolError::connectionFailed("refused");
             return g;
         },
         std::string(SummaryWarning::noLocalModel), true},
        {"a configured endpoint cannot be reached",
         [endpoint] { return std::make_shared<OpenAIProtocolGenerator>(endpoint); },
         std::string(SummaryWarning::generationFailed), false},
        {"the back end answered with an error",
         [] {
             auto g = std::make_shared<ScriptedGenerator>();
             g->failure = ProtocolError::httpError(500, "overloaded");
             return g;
         },
         std::string(SummaryWarning::generationFailed), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        missingModel.clear();
        PipelineQueue queue(summarising(c.generator()));
        const auto j = recorded("Retro " + c.name);
        ASSERT_TRUE(queue.enqueue(j));
        finish(queue);

        ASSERT_EQ(queue.job(j.id)->state, JobState::done);
        EXPECT_EQ(queue.job(j.id)->warnings, std::vector<std::string> {c.warning});
        EXPECT_EQ(missingModel.size(), c.asksForTheModel ? 1U : 0U);
        if (c.asksForTheModel && !missingModel.empty()) {
            EXPECT_EQ(missingModel[0], std::pair(j.id, j.meetingTitle));
        }
        EXPECT_FALSE(meetingOf(j)->protocolMD);
        EXPECT_TRUE(meetingOf(j)->transcriptMD);
    }

    // After the model was fetched the same job is summarised again and its warning goes.
    auto flaky = std::make_shared<ScriptedGenerator>();
    flaky->usesLocalRuntime = true;
    flaky->failure = ProtocolError::connectionFailed("refused");
    PipelineQueue queue(summarising(flaky));
    const auto j = recorded("Retried");
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);
    ASSERT_EQ(queue.job(j.id)->warnings, std::vector<std::string> {std::string(SummaryWarning::noLocalModel)});
    flaky->failure.reset();
    auto retrying = queue.retryProtocolGeneration(j.id);
    QCoro::waitFor(retrying);
    EXPECT_EQ(queue.job(j.id)->state, JobState::done);
    EXPECT_TRUE(queue.job(j.id)->warnings.empty());
    EXPECT_EQ(queue.results(j.id)->generatedProtocol, flaky->summary);

    // A job that left the queue is not summarised again.
    const auto calls = flaky->summarised.size();
    queue.removeJob(j.id);
    auto gone = queue.retryProtocolGeneration(j.id);
    QCoro::waitFor(gone);
    EXPECT_EQ(flaky->summarised.size(), calls);
}

TEST_F(SummaryStageTest, TheSummaryFollowsTheStoredTranscriptAndTheMeetingsLanguage)
{
    auto generator = std::make_shared<ScriptedGenerator>();
    PipelineQueue queue(summarising(generator));
    const auto j = recorded("Review");
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);
    const auto meeting = meetingOf(j);
    ASSERT_TRUE(meeting);
    const auto at = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());

    // A person corrected the stored transcript and chose German; French is what the stored
    // summary was written in.
    const std::string corrected = "[00:00] Ann: the corrected words";
    ASSERT_TRUE(meetings->replaceTranscript(meeting->slug, corrected, {{meeting->id, 0, 0, "Ann", "the corrected words",
                                                                        "the corrected words"}},
                                            {}, std::nullopt, true, at));
    ASSERT_TRUE(meetings->updateProtocolLanguage(meeting->slug, "German", "French", at));
    askedLanguages.clear();
    auto again = queue.generateProtocol(j.id, "[00:00] what the job heard", j.meetingTitle);
    QCoro::waitFor(again);

    EXPECT_EQ(askedLanguages, std::vector<std::optional<std::string>> {"German"});
    EXPECT_EQ(generator->summarised.back(), corrected);
    EXPECT_EQ(queue.results(j.id)->finalTranscript, corrected);
    EXPECT_EQ(queue.results(j.id)->protocolSourceRevision, meetingOf(j)->transcriptRevision);
}

TEST_F(SummaryStageTest, TheTemplateIsAPersonsPickElseTheClassifiersElseTheGeneralOne)
{
    const auto at = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const std::string personal = WorkspaceID::personal().rawValue;
    const auto own = meetings->insertProtocolTemplate("Retro", "A retrospective", "## Went well", personal, at).value();
    const std::string standup = ProtocolTemplateCatalog::standup().id;

    struct Case {
        std::string name;
        std::function<void(const std::string& slug)> arrange;
        std::optional<std::string> classifierAnswer;
        std::string expected;
        bool classified;
    };
    const std::vector<Case> cases {
        {"a person's pick wins without asking",
         [&](const std::string& slug) {
             ASSERT_TRUE(meetings->updateProtocolTemplate(slug, own.id, MeetingProtocolTemplateSource::manual, at));
         },
         standup, own.id, false},
        {"a pick disabled since still holds",
         [&](const std::string& slug) {
             ASSERT_TRUE(meetings->updateProtocolTemplate(slug, own.id, MeetingProtocolTemplateSource::manual, at));
             ASSERT_TRUE(meetings->setProtocolTemplateEnabled(false, own.id, at));
         },
         standup, own.id, false},
        {"an automatic choice is made again", [&](const std::string& slug) {
             ASSERT_TRUE(meetings->setProtocolTemplateEnabled(true, own.id, at));
             ASSERT_TRUE(meetings->updateProtocolTemplate(slug, own.id, MeetingProtocolTemplateSource::automatic, at));
         },
         standup, standup, true},
        {"an answer outside the candidates", [](const std::string&) {}, "no-such-template", "general", true},
        {"no answer", [](const std::string&) {}, std::nullopt, "general", true},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.name);
        auto generator = std::make_shared<ScriptedGenerator>();
        generator->classification = c.classifierAnswer;
        PipelineQueue queue(summarising(generator));
        const auto j = recorded("Template " + std::to_string(index));
        ASSERT_TRUE(queue.enqueue(j));
        c.arrange(targetSlug(j));
        finish(queue);

        EXPECT_EQ(queue.results(j.id)->protocolTemplate, c.expected);
        EXPECT_EQ(generator->offered.size(), c.classified ? 1U : 0U);
        const auto meeting = meetingOf(j);
        ASSERT_TRUE(meeting);
        EXPECT_EQ(meeting->protocolTemplateAppliedID, c.expected);
    }
}

TEST_F(SummaryStageTest, TheCandidatePoolFallsBackToTheBuiltInGeneralTemplate)
{
    PipelineQueue queue(config());
    auto j = job("Pool");
    j.workspaceID.reset();  // counts as the personal workspace
    ASSERT_TRUE(queue.enqueue(j));

    const auto pool = SummaryTemplateChoice::autoDetectPool(queue, j.id);
    EXPECT_GE(pool.size(), 2U);
    // A single candidate gives the classifier nothing to tell apart: the general template.
    const std::vector<ProtocolTemplate> single {ProtocolTemplateCatalog::standup()};
    EXPECT_EQ(SummaryTemplateChoice::classified(single, std::nullopt).id, "general");
    EXPECT_EQ(SummaryTemplateChoice::classified(pool, "no-such-id").id, "general");

    auto c = config();
    c.meetings.reset();
    PipelineQueue withoutDatabase(c);
    ASSERT_TRUE(withoutDatabase.enqueue(job("Nowhere")));
    const auto id = withoutDatabase.jobs().back().id;
    EXPECT_EQ(SummaryTemplateChoice::autoDetectPool(withoutDatabase, id),
              std::vector<ProtocolTemplate> {ProtocolTemplateCatalog::general()});
    EXPECT_FALSE(SummaryTemplateChoice::manuallyChosen(withoutDatabase, id));
}
