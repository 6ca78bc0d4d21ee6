// With Codex as the summary provider, summaries come from a stand-in `codex` (Debian's python3)
// through the generator factory: once by the pipeline, once by regeneration.
#include "StageTestFixture.h"

#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Protocol/Generation/ProtocolGeneratorFactory.h"
#include "Support/Platform/NotificationBus.h"

#include <cstdlib>

namespace {

class CodexSummaries : public PipelineStagesTest {
protected:
    void SetUp() override
    {
        PipelineStagesTest::SetUp();
        fs::create_directories(folder / "bin");
        fs::copy_file(CODEX_STANDIN, codex);
        fs::permissions(codex, fs::perms(0755));
        ::setenv("STANDIN_MODE", "echo", 1);
        ::setenv("STANDIN_ANSWER", answer.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("STANDIN_MODE");
        ::unsetenv("STANDIN_ANSWER");
    }

    // What the settings' Codex choice makes.
    std::shared_ptr<ProtocolGenerating> generator(std::optional<std::string> language) const
    {
        return ProtocolGeneratorFactory::make(GeneratorSpec {GeneratorSpec::Codex {codex.string(), "gpt-5-codex", "low"}},
                                              language.value_or("English"), nullptr);
    }

    void expectCodexProvenance(const std::string& meetingID)
    {
        const auto provenance = meetings->outputProvenance(meetingID).value();
        ASSERT_TRUE(provenance.contains(OutputContentKind::summary));
        const auto& summary = provenance.at(OutputContentKind::summary);
        EXPECT_EQ(summary.provider, "codex");
        EXPECT_EQ(summary.model, "gpt-5-codex");
        EXPECT_EQ(summary.execution, OutputExecution::external);
    }

    fs::path codex = folder / "bin" / "codex";
    std::string answer = "## Summary\n- Ann ships the release on Friday";
};

TEST_F(CodexSummaries, ThePipelineStoresTheToolsSummary)
{
    auto c = config();
    c.protocolGeneratorFactory = [this](std::optional<std::string> language) { return generator(language); };
    PipelineQueue queue(c);
    auto j = job("Release sync");
    j.mixPath = stored("Release sync", ArtifactKind::mix, bursts(4, {{0.5, 1.5}, {2.0, 3.5}}));
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);

    ASSERT_EQ(queue.job(j.id)->state, JobState::done);
    const auto meeting = meetings->meetingBySlug(targetSlug(j)).value();
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->protocolMD, answer);
    expectCodexProvenance(meeting->id);
}

TEST_F(CodexSummaries, RegenerationStoresTheToolsSummary)
{
    MeetingRow row;
    row.id = "M1";
    row.slug = "m1";
    row.title = "Sync";
    row.protocolMD = "## Old summary";
    const std::vector<TranscriptTurnRow> turns {{"M1", 0, 0, "Ann", "we ship on friday", "we ship on friday"}};
    ASSERT_TRUE(meetings->upsert(row, {}, turns, {}, {}, {}, std::nullopt));

    NotificationBus bus;
    MeetingTranscriptService::SummaryCallbacks callbacks;
    callbacks.makeGenerator = [this](std::optional<std::string> language) { return generator(language); };
    callbacks.summaryModelReady = [] { return true; };
    callbacks.summaryRemoteVerdict = [] { return RemoteProcessingGate::Verdict::allowed; };
    MeetingTranscriptService service(meetings, &bus, callbacks);
    ASSERT_TRUE(service.startProtocolRegeneration("m1"));
    ASSERT_TRUE(runUntil([&] { return service.regeneratingSlugs().empty(); }));

    const auto stored = meetings->meetingBySlug("m1").value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->protocolMD, answer);
    expectCodexProvenance("M1");
}

}  // namespace
