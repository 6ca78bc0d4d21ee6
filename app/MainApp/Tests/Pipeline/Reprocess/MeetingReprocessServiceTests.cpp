#include "Pipeline/Reprocess/MeetingReprocessService.h"

#include "../../Meetings/Database/MeetingsTestSupport.h"
#include "Capture/CaptureEvidence.h"
#include "TemporaryFolder.h"
#include "EventLoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <qcorotimer.h>

#include <fstream>
#include <regex>

using namespace meetingstest;

namespace {

class MeetingReprocess : public ::testing::Test {
protected:
    void SetUp() override
    {
        database = memoryDatabase();
        ASSERT_TRUE(database);
    }

    // A meeting whose artifact rows point at these files; `present` files are created.
    void store(const MeetingRow& row, const std::vector<std::pair<ArtifactKind, std::string>>& files,
               const std::set<std::string>& present)
    {
        std::vector<ArtifactRow> artifacts;
        for (const auto& [kind, name] : files) {
            ArtifactRow artifact;
            artifact.meetingID = row.id;
            artifact.kind = kind;
            artifact.relPath = name;
            artifacts.push_back(artifact);
            if (present.contains(name)) {
                std::ofstream(folder / name) << "audio";
            }
        }
        ASSERT_TRUE(database->upsert(row, artifacts, {}, {}, {}, {}, std::nullopt));
    }

    MeetingRecord recordOf(const MeetingRow& row)
    {
        MeetingRecord record;
        record.slug = row.slug;
        record.title = row.title;
        record.startedAt = row.startedAt;
        record.workspaceID = WorkspaceID::personal();
        return record;
    }

    MeetingReprocessService& service(MeetingReprocessService::AudioAcquirer acquirer = {})
    {
        MeetingReprocessService::Dependencies deps;
        deps.database = database;
        deps.outputDir = [this] { return folder.path(); };
        deps.enqueue = [this](PipelineJob job) {
            active.insert(*job.namingSlug);
            jobs.push_back(std::move(job));
        };
        deps.activeSlugs = [this] { return active; };
        deps.onFailure = [this](const std::string& text) { failures.push_back(text); };
        deps.acquireAudio = std::move(acquirer);
        m_service = std::make_unique<MeetingReprocessService>(std::move(deps));
        m_service->setPollInterval(std::chrono::milliseconds(10));
        return *m_service;
    }

    std::shared_ptr<MeetingsDatabase> database;
    TemporaryFolder folder;
    std::set<std::string> active;
    std::vector<PipelineJob> jobs;
    std::vector<std::string> failures;

private:
    std::unique_ptr<MeetingReprocessService> m_service;
};

}  // namespace

TEST_F(MeetingReprocess, JobsReuseTheMeetingAndTakeOnlyTheFirstFileOfEachKindThatExists)
{
    using K = ArtifactKind;
    struct Case {
        const char* name;
        std::vector<std::pair<K, std::string>> files;
        std::set<std::string> present;
        std::optional<std::string> mix, app, mic;
    };
    const std::vector<Case> cases {
        {"mix only", {{K::mix, "m.wav"}}, {"m.wav"}, "m.wav", std::nullopt, std::nullopt},
        {"two tracks without a mix", {{K::app, "a.wav"}, {K::mic, "c.wav"}}, {"a.wav", "c.wav"}, std::nullopt, "a.wav",
         "c.wav"},
        {"a missing first mic row hides a later one",
         {{K::app, "a.wav"}, {K::mic, "c1-gone.wav"}, {K::mic, "c2.wav"}},
         {"a.wav", "c2.wav"},
         std::nullopt,
         "a.wav",
         std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = meeting("M" + std::to_string(n), "s" + std::to_string(n));
        ++n;
        store(row, c.files, c.present);
        jobs.clear();
        ASSERT_EQ(service().reprocess(recordOf(row)), std::nullopt);
        ASSERT_EQ(jobs.size(), 1u);
        const auto path = [this](const std::optional<std::string>& name) {
            return name ? std::optional(folder / *name) : std::nullopt;
        };
        EXPECT_EQ(jobs[0].mixPath, path(c.mix));
        EXPECT_EQ(jobs[0].appPath, path(c.app));
        EXPECT_EQ(jobs[0].micPath, path(c.mic));
        EXPECT_EQ(jobs[0].namingSlug, row.slug);
        EXPECT_EQ(jobs[0].meetingTitle, row.title);
        EXPECT_EQ(jobs[0].state, JobState::waiting);
        EXPECT_FALSE(jobs[0].rawAppPath);
        EXPECT_FALSE(jobs[0].deleteOriginals);
    }
}

TEST_F(MeetingReprocess, OpsKeyAndMicDelayComeFromTheStoredRow)
{
    auto plain = meeting("M1", "plain");
    store(plain, {{ArtifactKind::mix, "p.wav"}}, {"p.wav"});
    auto keyed = meeting("M2", "keyed");
    keyed.opsKey = "0123456789abcdef0123456789abcdef";
    CaptureEvidence evidence;
    evidence.micDelaySeconds = 0.25;
    keyed.captureEvidenceJSON = CaptureEvidenceCodec::encode(evidence);
    store(keyed, {{ArtifactKind::mix, "k.wav"}}, {"k.wav"});

    auto& reprocess = service();
    ASSERT_EQ(reprocess.reprocess(recordOf(plain)), std::nullopt);
    ASSERT_EQ(reprocess.reprocess(recordOf(keyed)), std::nullopt);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(std::regex_match(jobs[0].opsKey, std::regex("[0-9a-f]{32}"))) << jobs[0].opsKey;
    EXPECT_EQ(jobs[0].micDelay, 0);
    EXPECT_FALSE(jobs[0].captureEvidence);
    EXPECT_EQ(jobs[1].opsKey, *keyed.opsKey);
    EXPECT_EQ(jobs[1].micDelay, 0.25);
    EXPECT_NE(jobs[0].id, jobs[1].id);
}

TEST_F(MeetingReprocess, RefusalsComeBeforeAnyJob)
{
    auto queued = meeting("M1", "queued");
    store(queued, {{ArtifactKind::mix, "q.wav"}}, {"q.wav"});
    auto noFiles = meeting("M2", "nofiles");
    store(noFiles, {{ArtifactKind::mix, "missing.wav"}}, {});
    auto importing = meeting("M3", "importing");
    store(importing, {{ArtifactKind::mix, "i.wav"}}, {"i.wav"});
    MeetingImport pending;
    pending.meetingID = "M3";
    pending.stem = "i";
    ASSERT_TRUE(database->saveImport(pending));
    // Moved audio only of kinds that never start a fetch.
    auto derivedOnly = meeting("M4", "derived");
    store(derivedOnly, {{ArtifactKind::mix16k, "d16.wav"}, {ArtifactKind::appRaw, "raw.wav"}}, {});
    ASSERT_TRUE(database->queue().withConnection([](Connection& c) {
        return c.run("UPDATE artifact SET destination_id = 'dest', remote_key = 'k' WHERE meeting_id = 'M4'");
    }));

    auto& reprocess = service();
    active.insert("queued");
    EXPECT_EQ(reprocess.reprocess(recordOf(queued)), MeetingReprocessRefusal::alreadyQueued);
    EXPECT_EQ(reprocess.reprocess(recordOf(noFiles)), MeetingReprocessRefusal::audioMissing);
    EXPECT_EQ(reprocess.reprocess(recordOf(importing)), MeetingReprocessRefusal::audioMissing);
    EXPECT_EQ(reprocess.reprocess(recordOf(derivedOnly)), MeetingReprocessRefusal::audioMissing);
    EXPECT_EQ(reprocess.reprocess(recordOf(meeting("M9", "unknown"))), MeetingReprocessRefusal::audioMissing);
    EXPECT_TRUE(jobs.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(MeetingReprocess, TheAudioStaysLeasedUntilTheJobLeavesTheActiveSet)
{
    auto row = meeting("M1", "leased");
    store(row, {{ArtifactKind::app, "a.wav"}, {ArtifactKind::mic, "c.wav"}, {ArtifactKind::mix, "m.wav"}},
          {"a.wav", "c.wav", "m.wav"});
    auto& reprocess = service();
    ASSERT_EQ(reprocess.reprocess(recordOf(row)), std::nullopt);
    // Both tracks are leased; the mix is not a source of a two-track meeting.
    EXPECT_TRUE(AudioFileUse::isInUse(folder / "a.wav"));
    EXPECT_TRUE(AudioFileUse::isInUse(folder / "c.wav"));
    EXPECT_FALSE(AudioFileUse::isInUse(folder / "m.wav"));
    EXPECT_EQ(reprocess.reprocess(recordOf(row)), MeetingReprocessRefusal::alreadyQueued);

    active.clear();
    ASSERT_TRUE(waitUntil([&] { return !reprocess.holdsLeases("leased"); }, 120'000));
    EXPECT_FALSE(AudioFileUse::isInUse(folder / "a.wav"));
    EXPECT_FALSE(AudioFileUse::isInUse(folder / "c.wav"));
}

TEST_F(MeetingReprocess, MovedAudioIsBroughtHomeFirst)
{
    auto row = meeting("M1", "moved");
    store(row, {{ArtifactKind::mix, "m.wav"}}, {});
    ASSERT_TRUE(database->queue().withConnection([](Connection& c) {
        return c.run("UPDATE artifact SET destination_id = 'dest', remote_key = 'k' WHERE meeting_id = 'M1'");
    }));

    // Without a way to bring audio home the request is refused, never reported as started.
    EXPECT_EQ(service().reprocess(recordOf(row)), MeetingReprocessRefusal::audioMissing);

    struct Case {
        const char* name;
        bool fileArrives;
        std::optional<std::string> fetchError;
        std::size_t jobs;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases {
        {"fetched", true, std::nullopt, 1, std::nullopt},
        {"fetch fails", false, "The destination could not be reached.", 0, "The destination could not be reached."},
        {"fetched file vanished", false, std::nullopt, 0, "The recording was not found in the destination."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jobs.clear();
        failures.clear();
        active.clear();
        std::filesystem::remove(folder / "m.wav");
        std::vector<std::vector<ArtifactKind>> asked;
        auto& reprocess = service([&](std::string, std::vector<ArtifactKind> kinds)
                                      -> QCoro::Task<std::expected<MeetingReprocessService::Leases, std::string>> {
            asked.push_back(kinds);
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(20);
            co_await timer;
            if (c.fetchError) {
                co_return std::unexpected(*c.fetchError);
            }
            if (c.fileArrives) {
                std::ofstream(folder / "m.wav") << "audio";
            }
            MeetingReprocessService::Leases leases;
            leases.push_back(std::make_unique<AudioFileUse::Lease>(folder / "m.wav"));
            co_return leases;
        });
        ASSERT_EQ(reprocess.reprocess(recordOf(row)), std::nullopt);
        EXPECT_TRUE(reprocess.isFetching("moved"));
        EXPECT_EQ(reprocess.reprocess(recordOf(row)), MeetingReprocessRefusal::alreadyQueued);
        ASSERT_TRUE(waitUntil([&] { return jobs.size() == c.jobs && failures.size() == (c.failure ? 1u : 0u); }, 120'000));
        EXPECT_EQ(asked, (std::vector<std::vector<ArtifactKind>> {{ArtifactKind::mix}}));
        if (c.failure) {
            EXPECT_EQ(failures[0], *c.failure);
            EXPECT_FALSE(reprocess.isFetching("moved"));
            EXPECT_FALSE(AudioFileUse::isInUse(folder / "m.wav"));
        } else {
            // Still fetching (and leased) while the job runs; both end with it.
            EXPECT_TRUE(reprocess.isFetching("moved"));
            EXPECT_TRUE(AudioFileUse::isInUse(folder / "m.wav"));
            active.clear();
            ASSERT_TRUE(waitUntil([&] { return !reprocess.isFetching("moved"); }, 120'000));
            EXPECT_FALSE(AudioFileUse::isInUse(folder / "m.wav"));
        }
    }
}
