#include "Meetings/Database/MeetingRecordMapping.h"
#include "Meetings/Database/MeetingStageLadder.h"
#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using meetingstest::at;
using meetingstest::file;
using meetingstest::meeting;
using Facts = MeetingRecordMapping::LadderFacts;

const std::filesystem::path outputDir = "/data/out";

MeetingRecord recordOf(const MeetingRow& row, const std::vector<ArtifactRow>& files, const Facts& facts = {})
{
    return MeetingRecordMapping::record(row, files, outputDir, facts);
}

template <class T>
std::string text(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(MeetingRecordMapping, TheMixFileDecidesWhereTheRecordingIs)
{
    const auto offloaded = [](ArtifactRow row) {
        row.destinationID = "s3";
        row.remoteKey = "bucket/key";
        return row;
    };
    ArtifactRow destinationOnly = file("M", ArtifactKind::mix, "r/dest_mix.wav");
    destinationOnly.destinationID = "s3";
    struct Case {
        const char* name;
        std::vector<ArtifactRow> files;
        bool hasAudio;
        std::string location;
        std::optional<std::filesystem::path> mixURL;
    };
    const Case cases[] = {
        {"no files", {}, false, "absent", std::nullopt},
        {"app and mic only",
         {file("M", ArtifactKind::app, "r/app.wav"), file("M", ArtifactKind::mic, "r/mic.wav")},
         true,
         "absent",
         std::nullopt},
        {"working copies are not audio", {file("M", ArtifactKind::mix16k, "w/16k.wav")}, false, "absent", std::nullopt},
        {"the first mix decides",
         {file("M", ArtifactKind::app, "r/app.wav"), file("M", ArtifactKind::mix, "r/one_mix.wav"),
          offloaded(file("M", ArtifactKind::mix, "r/two_mix.wav"))},
         true,
         "local",
         outputDir / "r/one_mix.wav"},
        {"moved out", {offloaded(file("M", ArtifactKind::mix, "r/mix.wav"))}, true, "offloaded(s3, bucket/key)",
         std::nullopt},
        {"a destination without a remote key", {destinationOnly}, true, "local", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeetingRecord record = recordOf(meeting("M", "m"), c.files);
        EXPECT_EQ(record.hasAudio, c.hasAudio);
        EXPECT_EQ(text(record.audioLocation), c.location);
        EXPECT_EQ(record.mixURL, c.mixURL);
    }
}

TEST(MeetingRecordMapping, FlagsComeFromTheRowAndFromFactsByTheRightKey)
{
    MeetingRow row = meeting("ID", "slug");
    row.transcriptMD = "";
    row.protocolMD = " ";
    row.captureEvidenceJSON = "{ not evidence";
    row.origin = MeetingOrigin::recordOnly;
    row.titleAuto = "Before";
    Facts facts;
    facts.incompleteImportIDs = {"ID"};
    facts.slugsAwaitingSpeakerNames = {"slug"};
    facts.meetingIDsWithDiarization = {"slug"};  // a slug in an id set counts for nothing
    facts.meetingIDsNamedFromSavedVoices = {"ID"};
    const MeetingRecord record = recordOf(row, {}, facts);
    EXPECT_FALSE(record.hasTranscript) << "the empty text is no transcript";
    EXPECT_TRUE(record.hasProtocol) << "blanks are content";
    EXPECT_FALSE(record.captureEvidence);
    EXPECT_TRUE(record.recordedUnderRecordOnly);
    EXPECT_TRUE(record.importIncomplete);
    EXPECT_TRUE(record.awaitingSpeakerNames);
    EXPECT_FALSE(record.hasSpeakers);
    EXPECT_TRUE(record.speakersNamedFromSavedVoices);
    EXPECT_FALSE(record.speakersReviewedElsewhere);
    EXPECT_EQ(record.autoTitle, "Before");
    EXPECT_TRUE(record.ladder.steps.empty());
    EXPECT_FALSE(record.liveStage);
}

TEST(MeetingRecord, TemplateAndLanguageChangesOnlyCountWithASummary)
{
    using Text = std::optional<std::string>;
    struct Case {
        bool hasProtocol;
        Text chosen, applied;
        bool templateChanged, languageChanged;
    };
    const Case cases[] = {
        {true, std::nullopt, "general", true, false},  // no chosen template differs; no chosen language is no change
        {true, std::nullopt, std::nullopt, false, false},
        {true, "general", "general", false, false},
        {true, "German", std::nullopt, true, true},  // a chosen language with none applied yet
        {true, "German", "English", true, true},
        {false, "German", "English", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.value_or("-") + "/" + c.applied.value_or("-"));
        MeetingRecord record;
        record.hasProtocol = c.hasProtocol;
        record.protocolTemplateID = record.protocolLanguage = c.chosen;
        record.protocolTemplateAppliedID = record.protocolLanguageApplied = c.applied;
        EXPECT_EQ(record.protocolTemplateChanged(), c.templateChanged);
        EXPECT_EQ(record.protocolLanguageChanged(), c.languageChanged);
    }
    MeetingRecord a;
    MeetingRecord b = a;
    b.liveHold = ProcessingHold::lowBattery(12);
    EXPECT_NE(a, b);
    a.liveHold = ProcessingHold::lowBattery(13);
    EXPECT_NE(a, b) << "the battery percentage is part of the hold";
}

TEST(MeetingRecordMapping, RelativePathsCompareNormalisedPathsWithTheSeparator)
{
    struct Case {
        const char* file;
        const char* root;
        std::optional<std::string> relative;
    };
    const Case cases[] = {
        {"/a/b/c.wav", "/a/b/", "c.wav"},
        {"/a/b/c.wav", "/a/b", "c.wav"},
        {"/a/bcd/x", "/a/bc", std::nullopt},
        {"/a/b", "/a/b", std::nullopt},
        {"/x/y", "/", "x/y"},
        {"/a/b/./c/../d.wav", "/a/b", "d.wav"},
        {"/a/other/../b/c.wav", "/a/b", "c.wav"},
        {"/A/b/c.wav", "/a/b", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " under " + c.root);
        EXPECT_EQ(MeetingRecordMapping::relativePath(c.file, c.root), c.relative);
    }
}

TEST(MeetingSidecar, AStoredCopyWinsOverTheOriginal)
{
    const std::set<std::filesystem::path> existing = {"/data/out/cap/mix.wav", "/elsewhere/app.wav"};
    MeetingSidecar::FileResolution resolution {
        .outputDir = "/data/out/",
        .storedPath = [](ArtifactKind kind) -> std::optional<std::string> {
            return kind == ArtifactKind::mic ? std::optional<std::string>("recordings/s_mic.wav") : std::nullopt;
        },
        .fileExists = [&](const std::filesystem::path& path) { return existing.contains(path); },
    };
    using Slot = std::optional<std::string>;
    EXPECT_EQ(MeetingSidecar::audioSlot(ArtifactKind::mic, "/data/out/cap/mic.wav", resolution),
              Slot("recordings/s_mic.wav"));
    EXPECT_EQ(MeetingSidecar::audioSlot(ArtifactKind::mix, "/data/out/cap/mix.wav", resolution), Slot("cap/mix.wav"));
    EXPECT_EQ(MeetingSidecar::audioSlot(ArtifactKind::mix, "/data/out/cap/gone.wav", resolution), Slot());
    EXPECT_EQ(MeetingSidecar::audioSlot(ArtifactKind::app, "/elsewhere/app.wav", resolution), Slot());
    EXPECT_EQ(MeetingSidecar::audioSlot(ArtifactKind::app, std::nullopt, resolution), Slot());
}

TEST(MeetingRecordMapping, APipelineRowStartsPersonalWithTheTracksItHas)
{
    MeetingSidecar sidecar;
    sidecar.jobID = "6C1F0D1E-9F58-4B0B-A1A3-0F7A1F2E3D4C";
    sidecar.title = "Sync";
    sidecar.appName = "Zoom";
    sidecar.startedAt = at(100);
    sidecar.completedAt = at(200);
    sidecar.languages = std::vector<std::string> {"en"};
    sidecar.engine = "parakeet";
    sidecar.warnings = {"w"};
    sidecar.files.mic = "recordings/s_mic.wav";

    const auto [row, artifacts] =
        MeetingRecordMapping::pipelineRowAndArtifacts(sidecar, "20240101_0000_sync_6c1f0d1e", "# Summary", "T", at(300));
    EXPECT_EQ(row.id, sidecar.jobID);
    EXPECT_EQ(row.workspaceID, "personal");
    EXPECT_EQ(row.origin, MeetingOrigin::pipeline);
    EXPECT_FALSE(row.languages) << "languages are not taken from the sidecar";
    EXPECT_EQ(row.createdAt, at(300));
    EXPECT_EQ(artifacts, (std::vector<ArtifactRow> {file(sidecar.jobID, ArtifactKind::mic, "recordings/s_mic.wav")}));

    sidecar.files = {};
    EXPECT_TRUE(MeetingRecordMapping::pipelineRowAndArtifacts(sidecar, "s", std::nullopt, std::nullopt, at(300))
                    .second.empty());
}

// --- The stage ladder ------------------------------------------------------------------------

TEST(MeetingStageLadder, StatusesFollowDepthLiveWorkStoredResultsAndFailures)
{
    using Depth = ProcessingDepth;
    const auto audio = [] {
        MeetingStageInputs in;
        in.hasAudio = true;
        return in;
    };
    struct Case {
        const char* name;
        MeetingStageInputs inputs;
        Depth depth;
        MeetingStageRuntimes runtime;
        const char* ladder;
    };
    std::vector<Case> cases;
    {
        MeetingStageInputs in = audio();
        in.hasTranscript = true;
        cases.push_back({"depth transcript", in, Depth::transcript, {},
                         "[ recording=done transcript=done speakers=off protocol=off ]"});
        in.hasProtocol = in.protocolIsStale = true;
        cases.push_back({"outside the depth a stale summary is done", in, Depth::transcript, {},
                         "[ recording=done transcript=done speakers=off protocol=done ]"});
    }
    {
        MeetingStageInputs in = audio();
        in.hasTranscript = in.hasSpeakers = true;
        cases.push_back({"summary missing", in, Depth::protocolFull, {},
                         "[ recording=done transcript=done speakers=done protocol=available ]"});
        in.hasProtocol = in.protocolIsStale = in.protocolLanguageChanged = true;
        cases.push_back({"stale summary", in, Depth::protocolFull, {},
                         "[ recording=done transcript=done speakers=done protocol=stale reasons=5 ]"});
        in.hasProtocol = false;
        in.speakersReviewedElsewhere = true;
        cases.push_back({"speakers reviewed elsewhere", in, Depth::protocolFull, {},
                         "[ recording=done transcript=done speakers=stale protocol=waiting ]"});
        in.speakersReviewedElsewhere = false;
        in.speakersNamedFromSavedVoices = true;
        cases.push_back({"named from saved voices", in, Depth::protocolFull, {},
                         "[ recording=done transcript=done speakers=done fromSavedVoices protocol=available ]"});
    }
    {
        MeetingStageInputs in;
        in.importIncomplete = true;
        cases.push_back({"incomplete import", in, Depth::protocolFull, {},
                         "[ recording=failed(importIncomplete) transcript=waiting speakers=waiting protocol=waiting ]"});
    }
    {
        MeetingStageInputs in;
        in.audioPurgedAt = at(1'704'067'200);
        cases.push_back({"nothing left", in, Depth::protocolFull, {},
                         "[ recording=expired(2024-01-01 00:00:00.000) transcript=expired(-) speakers=expired(-) "
                         "protocol=expired(-) ]"});
        in.hasTranscript = in.hasSpeakers = true;
        cases.push_back({"recording gone, results kept", in, Depth::protocolFull, {},
                         "[ recording=expired(2024-01-01 00:00:00.000) transcript=done speakers=done protocol=available ]"});
    }
    {
        MeetingStageInputs in = audio();
        in.liveStage = MeetingStage::speakers;
        in.liveHold = ProcessingHold::lowBattery(12);
        cases.push_back({"held live stage", in, Depth::protocolFull, {},
                         "[ recording=done transcript=done speakers=held(lowBattery(percent=12)) protocol=waiting ]"});
        in.liveStage = MeetingStage::transcript;
        in.liveHold.reset();
        cases.push_back({"live work beats a recorded failure",
                         in,
                         Depth::protocolFull,
                         {{MeetingStage::protocolDoc, MeetingStageRuntime::failed(MeetingStageFailure::unknown)}},
                         "[ recording=done transcript=running speakers=waiting protocol=waiting ]"});
    }
    {
        MeetingStageInputs in = audio();
        in.hasTranscript = in.awaitingSpeakerNames = in.hasSpeakers = true;
        cases.push_back({"speakers await names",
                         in,
                         Depth::speakers,
                         {{MeetingStage::speakers, MeetingStageRuntime::failed(MeetingStageFailure::interrupted)}},
                         "[ recording=done transcript=done speakers=available protocol=off ]"});
    }
    {
        cases.push_back({"empty transcript",
                         audio(),
                         Depth::protocolFull,
                         {{MeetingStage::transcript, MeetingStageRuntime::failed(MeetingStageFailure::emptyTranscript)}},
                         "[ recording=done transcript=failed(emptyTranscript) speakers=waiting protocol=waiting ]"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(MeetingStageState::ladder(c.inputs, c.depth, c.runtime)), c.ladder);
    }
}

}  // namespace
