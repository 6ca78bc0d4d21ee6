#include "Naming/SpeakerReviewAudio.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

using State = SpeakerReviewAudio::State;
namespace ra = resolvedaudio;

// A meeting's output folder where "local.wav" exists and every other file is gone.
class SpeakerReviewAudioTest : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(folder / "local.wav") << "RIFF"; }

    ArtifactRow moved(std::string relPath, ArtifactKind kind, std::optional<std::string> destination = "dest")
    {
        ArtifactRow row {.meetingID = "M", .kind = kind, .relPath = std::move(relPath)};
        row.destinationID = std::move(destination);
        return row;
    }
    SpeakerReviewAudio::Plan plan(std::vector<std::filesystem::path> sources, std::vector<ArtifactRow> artifacts,
                                  std::map<std::string, ResolvedAudio> answers)
    {
        return SpeakerReviewAudio::plan(sources, artifacts, folder.path(), [&](const ArtifactRow& row) {
            ++resolveCalls;
            return answers.at(row.relPath);
        });
    }

    TemporaryFolder folder;
    int resolveCalls = 0;
};

}  // namespace

TEST_F(SpeakerReviewAudioTest, OnlyMissingMovedFilesCount)
{
    const auto all = plan({folder / "local.wav", folder / "gone.wav", folder / "unmoved.wav"},
                          {moved("local.wav", ArtifactKind::mix16k), moved("unmoved.wav", ArtifactKind::mic16k, {})}, {});
    EXPECT_EQ(all, (SpeakerReviewAudio::Plan {{State::ready, {}}, {}, false, {}}));
    EXPECT_EQ(resolveCalls, 0);

    // Two speakers sharing a file (one path written with a dot segment) resolve it once.
    const auto shared = plan({folder / "a.wav", folder / "x" / ".." / "a.wav"}, {moved("a.wav", ArtifactKind::app16k)},
                             {{"a.wav", ra::Playable {"/cache/a.wav", "/cache", "Backup Disk"}}});
    EXPECT_EQ(resolveCalls, 1);
    EXPECT_EQ(shared, (SpeakerReviewAudio::Plan {{State::downloading, {}}, {ArtifactKind::app16k}, true, "Backup Disk"}));
}

TEST_F(SpeakerReviewAudioTest, TheHighestRankingResolutionDecides)
{
    struct Case {
        const char* name;
        std::map<std::string, ResolvedAudio> answers;
        SpeakerReviewAudio audio;
        bool autoDownload;
    };
    const Case cases[] = {
        {"playable and needs download",
         {{"a.wav", ra::Playable {"/a", "/", {}}}, {"b.wav", ra::NeedsDownload {"A"}}},
         {State::needsDownload, "A"}, false},
        {"missing outranks disconnected and needs download",
         {{"a.wav", ra::NeedsDownload {"A"}}, {"b.wav", ra::Disconnected {"B"}}, {"c.wav", ra::Missing {"C"}}},
         {State::missing, "C"}, false},
        {"verification failure outranks everything",
         {{"a.wav", ra::Missing {"C"}}, {"b.wav", ra::VerificationFailed {}}},
         {State::verificationFailed, {}}, false},
        {"equal ranks keep the first", {{"a.wav", ra::Disconnected {"A"}}, {"b.wav", ra::Disconnected {"B"}}},
         {State::disconnected, "A"}, false},
        {"only unavailable", {{"a.wav", ra::Unavailable {}}}, {State::ready, {}}, false},
        {"playable and unavailable", {{"a.wav", ra::Playable {"/a", "/", {}}}, {"b.wav", ra::Unavailable {}}},
         {State::downloading, {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::filesystem::path> sources;
        std::vector<ArtifactRow> artifacts;
        for (const auto& [path, answer] : c.answers) {
            sources.push_back(folder / path);
            artifacts.push_back(moved(path, ArtifactKind::mix16k));
        }
        const auto result = plan(sources, artifacts, c.answers);
        EXPECT_EQ(result.audio, c.audio);
        EXPECT_EQ(result.autoDownload, c.autoDownload);
        EXPECT_EQ(result.kinds, (std::set<ArtifactKind> {ArtifactKind::mix16k}));
    }
}

TEST(SpeakerReviewAudioVerdicts, FailedDownloadsAndNotices)
{
    const OffloadError missingFile {OffloadError::Kind::missingFile};
    EXPECT_EQ(SpeakerReviewAudio::afterFailedDownload(missingFile, "A"), (SpeakerReviewAudio {State::missing, "A"}));
    EXPECT_EQ(SpeakerReviewAudio::afterFailedDownload(missingFile, {}), (SpeakerReviewAudio {State::downloadFailed, {}}));
    EXPECT_EQ(SpeakerReviewAudio::afterFailedDownload(OffloadError {OffloadError::Kind::verificationFailed}, "A"),
              (SpeakerReviewAudio {State::verificationFailed, {}}));
    EXPECT_EQ(SpeakerReviewAudio::afterFailedDownload(std::nullopt, "A"),  // a network failure
              (SpeakerReviewAudio {State::downloadFailed, {}}));

    using P = SpeakerReviewAudioPresentation;
    EXPECT_EQ(P::notice({State::ready, {}}), std::nullopt);
    EXPECT_EQ(P::notice({State::disconnected, "Backup Disk"}),
              (P::Notice {"Connect Backup Disk to play the samples.", P::Action::recheck}));
    EXPECT_EQ(P::notice({State::needsDownload, "NAS"}),
              (P::Notice {"Stored in NAS. Download it to play the samples.", P::Action::download}));
    EXPECT_EQ(P::notice({State::downloading, {}}), (P::Notice {"Downloading the recording\u2026", std::nullopt}));
}
