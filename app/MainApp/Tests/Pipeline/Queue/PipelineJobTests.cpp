#include "Pipeline/Queue/JobStatusDTO.h"
#include "Pipeline/Queue/PipelineJob.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

jsonenc::Timestamp at(double referenceSeconds)
{
    return *jsonenc::timestampFromReferenceDateSeconds(referenceSeconds);
}

PipelineJob bareJob()
{
    PipelineJob job;
    job.id = *jsonenc::parseUuid("3F2A9C1D-0000-4000-8000-00000000000A");
    job.meetingTitle = "Weekly sync";
    job.appName = "File";
    job.enqueuedAt = at(700000000.25);
    job.state = JobState::waiting;
    job.opsKey = "0123456789abcdef0123456789abcdef";
    return job;
}

PipelineJob fullJob()
{
    PipelineJob job = bareJob();
    job.mixPath = "/data/My Talk/mix.wav";
    job.appPath = "/data/app.wav";
    job.micPath = "/data/mic.wav";
    job.rawAppPath = "/data/raw-app.wav";
    job.micDelay = 0.125;
    CaptureEvidence evidence;
    evidence.expected = {CaptureEvidence::Source::app, CaptureEvidence::Source::mic};
    evidence.retained = {CaptureEvidence::Source::mic};
    job.captureEvidence = evidence;
    job.meetingStartTime = at(699999000.5);
    job.state = JobState::error;
    job.error = "Empty transcript";
    job.warnings = {"a", "b"};
    job.transcriptPath = "/out/t.md";
    job.protocolPath = "/out/p.md";
    job.namingSlug = "20230101_1200_weekly_sync_3f2a9c1d";
    job.usedDiarizerMode = DiarizerMode::sortformer;
    job.autoSkipNaming = true;
    job.titleIsUserChosen = true;
    job.sourceIsUserFile = true;
    job.deleteOriginals = true;
    job.workspaceID = WorkspaceID {"team"};
    return job;
}

}  // namespace

TEST(PipelineJobJson, BareJobWritesOnlyRequiredKeysInFieldOrder)
{
    const auto text = PipelineJobCodec::encode(bareJob());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"id":"3F2A9C1D-0000-4000-8000-00000000000A","meetingTitle":"Weekly sync","appName":"File",)"
              R"("micDelay":0.0,"enqueuedAt":700000000.25,"state":"waiting","warnings":[],)"
              R"("opsKey":"0123456789abcdef0123456789abcdef","autoSkipNaming":false,"titleIsUserChosen":false,)"
              R"("sourceIsUserFile":false,"deleteOriginals":false})");
}

TEST(PipelineJobJson, RoundTripsBothForms)
{
    for (const auto& job : {bareJob(), fullJob()}) {
        const auto text = PipelineJobCodec::encode(job);
        ASSERT_TRUE(text);
        const auto back = PipelineJobCodec::decode(*text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, job);
    }
}

TEST(PipelineJobJson, UrlsArePercentEncodedAndSlashesEscaped)
{
    const auto text = PipelineJobCodec::encode(fullJob());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("mixPath":"file:\/\/\/data\/My%20Talk\/mix.wav")"), std::string::npos) << *text;
    // Readers take the unescaped form too.
    auto json = *PipelineJobCodec::toJson(fullJob());
    const auto plain = json.dump();
    EXPECT_NE(plain.find("file:///data/My%20Talk/mix.wav"), std::string::npos);
    EXPECT_EQ(PipelineJobCodec::decode(plain), fullJob());
}

TEST(PipelineJobJson, EveryRequiredKeyIsRequired)
{
    const auto complete = *PipelineJobCodec::toJson(bareJob());
    for (const char* key : {"id", "meetingTitle", "appName", "micDelay", "enqueuedAt", "state", "warnings", "opsKey",
                            "autoSkipNaming", "titleIsUserChosen", "sourceIsUserFile", "deleteOriginals"}) {
        SCOPED_TRACE(key);
        auto missing = complete;
        missing.erase(key);
        const auto result = PipelineJobCodec::fromJson(missing);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (PipelineJobJsonError {PipelineJobJsonError::Kind::missingKey, key}));
        auto nulled = complete;
        nulled[key] = nullptr;
        EXPECT_FALSE(PipelineJobCodec::fromJson(nulled));
    }
}

TEST(PipelineJobJson, ValuesAreReadStrictly)
{
    const auto complete = *PipelineJobCodec::toJson(bareJob());
    struct Case {
        const char* name;
        const char* key;
        nlohmann::json value;
        bool readable;
    };
    const Case cases[] = {
        {"optional null is absent", "usedDiarizerMode", nullptr, true},
        {"known diarizer", "usedDiarizerMode", "offline", true},
        {"unknown diarizer", "usedDiarizerMode", "pyannote", false},
        {"state in other case", "state", "Done", false},
        {"state", "state", "done", true},
        {"id not a uuid", "id", "not-a-uuid", false},
        {"lower-case id", "id", "3f2a9c1d-0000-4000-8000-00000000000a", true},
        {"url not a file url", "mixPath", "https://example.org/a.wav", false},
        {"url text not a url", "mixPath", "::", false},
        {"flag as number", "deleteOriginals", 0, false},
        {"date as text", "enqueuedAt", "2024-01-01", false},
        {"warning not text", "warnings", nlohmann::json::array({1}), false},
        {"unknown key ignored", "legacyFlag", true, true},
        {"evidence not an object", "captureEvidence", "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = complete;
        changed[c.key] = c.value;
        EXPECT_EQ(PipelineJobCodec::fromJson(changed).has_value(), c.readable);
    }
    EXPECT_FALSE(PipelineJobCodec::decode("{"));
}

TEST(PipelineJobJson, NonFiniteDelayIsNotWritten)
{
    auto job = bareJob();
    job.micDelay = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(PipelineJobCodec::encode(job));
}

TEST(PipelineJob, NewJobsGetDistinctLowerHexKeys)
{
    const auto a = PipelineJob::make("A", "File", at(0));
    const auto b = PipelineJob::make("A", "File", at(0));
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.opsKey, b.opsKey);
    ASSERT_EQ(a.opsKey.size(), 32U);
    EXPECT_EQ(a.opsKey.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a.state, JobState::waiting);
    EXPECT_TRUE(a.warnings.empty());
}

TEST(PipelineJob, TargetSlug)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const auto base = bareJob();  // enqueued 2023-03-08 20:26:40 UTC
    struct Case {
        const char* name;
        PipelineJob job;
        std::string slug;
    };
    auto withStart = base;
    withStart.meetingStartTime = at(699999000.5);  // 2023-03-08 20:10
    auto named = withStart;
    named.namingSlug = "kept_as_is";
    auto otherID = base;
    otherID.id = *jsonenc::parseUuid("ABCDEF01-0000-4000-8000-00000000000A");
    auto untitled = base;
    untitled.meetingTitle = "!?";
    const Case cases[] = {
        {"enqueue time without a start", base, "20230308_2026_weekly_sync_3f2a9c1d"},
        {"start time wins", withStart, "20230308_2010_weekly_sync_3f2a9c1d"},
        {"naming slug unchanged", named, "kept_as_is"},
        {"short id lower-cased", otherID, "20230308_2026_weekly_sync_abcdef01"},
        {"nothing left of the title", untitled, "20230308_2026_meeting_3f2a9c1d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targetSlug(c.job), c.slug);
    }
}

TEST(JobStatusDTO, FromFailedJobAndJson)
{
    auto job = bareJob();
    job.state = JobState::error;
    job.error = "Empty transcript";
    const auto status = JobStatusDTO::from(job);
    EXPECT_EQ(JobStatusCodec::toJson(status).dump(),
              R"({"jobID":"3F2A9C1D-0000-4000-8000-00000000000A","state":"error","meetingTitle":"Weekly sync",)"
              R"("error":"Empty transcript","warnings":[]})");
    EXPECT_EQ(JobStatusCodec::fromJson(nlohmann::json::parse(JobStatusCodec::toJson(status).dump())), status);

    auto withOutputs = fullJob();
    const auto full = JobStatusDTO::from(withOutputs, "On battery");
    EXPECT_EQ(full.transcriptPath, "/out/t.md");
    EXPECT_EQ(JobStatusCodec::fromJson(nlohmann::json::parse(JobStatusCodec::toJson(full).dump())), full);
    auto noHold = full;
    noHold.hold.reset();
    EXPECT_NE(noHold, full);

    auto document = nlohmann::json::parse(JobStatusCodec::toJson(status).dump());
    document["transcriptPath"] = nullptr;
    EXPECT_EQ(JobStatusCodec::fromJson(document), status);
    document.erase("warnings");
    EXPECT_EQ(JobStatusCodec::fromJson(document), std::nullopt);
    document["warnings"] = nlohmann::json::array();
    document["state"] = "Done";
    EXPECT_EQ(JobStatusCodec::fromJson(document), std::nullopt);
}
