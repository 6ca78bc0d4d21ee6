// A process killed while a job waits for names: another process over the same databases and
// store restores the wait and the user's answer finishes the job.

#include "NamingSessionFixture.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/types.h>

namespace {

const char* const childFolderVariable = "TALLYHOLLOW_TEST_NAMING_CHILD_FOLDER";

std::string readWhole(const fs::path& file)
{
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

}  // namespace

TEST_F(NamingSessionTest, ChildRunsAJobToTheNamingPause)
{
    const char* shared = std::getenv(childFolderVariable);
    if (!shared) {
        GTEST_SKIP() << "only as the child of KilledWhileWaitingForNamesTheNextProcessFinishesTheJob";
    }
    relocate(shared);
    PipelineQueue queue(namingConfig());
    auto j = twoVoices("Weekly", annVoice);
    ASSERT_TRUE(queue.enqueue(j));
    finish(queue);
    ASSERT_EQ(queue.job(j.id)->state, JobState::speakerNamingPending);
    ASSERT_EQ(reviewState(*queue.job(j.id)->namingSlug), "awaiting");
    {
        std::ofstream(*base / "paused.tmp") << j.id.toString(QUuid::WithoutBraces).toStdString() << '\n';
    }
    fs::rename(*base / "paused.tmp", *base / "paused");
    runUntil([] { return false; }, 120s);  // until the parent kills this process
}

TEST_F(NamingSessionTest, KilledWhileWaitingForNamesTheNextProcessFinishesTheJob)
{
    const fs::path shared = folder / "shared";
    fs::create_directories(shared);
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childFolderVariable, QString::fromStdString(shared.string()));
    environment.insert("TMPDIR", QString::fromStdString(folder.path().string()));  // its leftovers go with ours
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=NamingSessionTest.ChildRunsAJobToTheNamingPause"});
    ASSERT_TRUE(child.waitForStarted());
    const bool paused = runUntil([&] { return fs::exists(shared / "paused") || child.state() == QProcess::NotRunning; }, 120s);
    ASSERT_TRUE(paused && fs::exists(shared / "paused")) << child.readAllStandardOutput().toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QUuid id = QUuid::fromString(QString::fromStdString(readWhole(shared / "paused")));
    ASSERT_FALSE(id.isNull());

    relocate(shared);
    auto queue = restart();
    ASSERT_TRUE(queue->job(id));
    ASSERT_EQ(queue->job(id)->state, JobState::speakerNamingPending);
    const std::string slug = *queue->job(id)->namingSlug;
    const auto restored = current->namingData(id);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->mapping, (std::map<std::string, std::string> {{"A", "A"}, {"B", "B"}}));
    std::vector<fs::path> workingAudio;
    for (const auto& [kind, file] : restored->storedAudio) {
        if (kind.ends_with("16k")) {
            workingAudio.push_back(file);
        }
    }
    ASSERT_FALSE(workingAudio.empty());

    const SpeakerAuthorityRecord attested {clock, "operator-attestation", 4, "attested", "9.9", std::nullopt};
    answer(id, SpeakerNamingResult::confirmed({{{"A", "Ann"}, {"B", "Bo"}}, {{"Ann", attested}}}));
    ASSERT_TRUE(runUntil([&] { return queue->job(id) && queue->job(id)->state == JobState::done; }));
    const auto meeting = meetings->meetingBySlug(slug).value();
    ASSERT_TRUE(meeting && meeting->transcriptMD);
    EXPECT_NE(meeting->transcriptMD->find("Ann:"), std::string::npos) << *meeting->transcriptMD;
    EXPECT_NE(meeting->transcriptMD->find("Bo:"), std::string::npos);
    EXPECT_EQ(meetings->speakerReview(meeting->id).value().size(), 2U);
    EXPECT_FALSE(reviewState(slug));
    const auto voices = people::loadSpeakerProfiles(*meetings, WorkspaceID::personal()).value();
    ASSERT_EQ(voices.size(), 1U);
    EXPECT_EQ(voices[0].name, "Ann");
    for (const auto& file : workingAudio) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
}
