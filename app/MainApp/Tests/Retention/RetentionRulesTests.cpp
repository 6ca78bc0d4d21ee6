#include "Retention/RetentionRules.h"
#include "Retention/RetentionSweeper.h"

#include "Audio/Store/AudioFileUse.h"
#include "Audio/Store/RecordingStore.h"
#include "Capture/CaptureSessionLease.h"
#include "Inference/ModelFolderCleanup.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Ops/OpsDatabase.h"
#include "Support/Digest.h"
#include "Vault/VaultKeyProvider.h"

#include "MeetingsTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using meetingstest::file;
using meetingstest::meeting;
using namespace std::chrono_literals;

constexpr auto day = std::chrono::days(1);
const jsonenc::Timestamp T0 {std::chrono::milliseconds(1'790'000'000'000)};

void writeBytes(const fs::path& path, std::size_t size, char fill = 'x')
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

void touch(const fs::path& path, jsonenc::Timestamp when)
{
    fs::last_write_time(path, RetentionCutoff::fileTime(when));
}

// Points one variable elsewhere for the life of the object, then puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

struct FileFacts {
    std::uintmax_t size = 0;
    fs::perms mode {};
    std::string sha256;
    friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// Every regular file below `root` but the databases, which the rules write by design, and the
// capture folders' lock files, which the staging rule takes while it looks.
std::map<fs::path, FileFacts> manifest(const fs::path& root)
{
    std::map<fs::path, FileFacts> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.find(".sqlite") != std::string::npos || name == CaptureSessionLease::lockFileName) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        files[fs::relative(entry.path(), root)] = {entry.file_size(), entry.status().permissions(), digest::sha256Hex(bytes.str())};
    }
    return files;
}

// A data folder with an encrypted meetings database and an operations database, written
// through their own calls, and the folders every rule looks at.
class RetentionFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const MeetingsDatabase::DatabaseKey key {7, 1, 2, 3};
        auto opened = MeetingsDatabase::open(data / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        db = *opened;
        ops = OpsDatabase::openOrInMemory(data / "ops.sqlite");
        waiting = std::make_shared<WaitingForNames>();
        fs::create_directories(launchScratch);
    }

    RetentionRuleInputs inputs()
    {
        return RetentionRuleInputs {
            .meetings = db,
            .ops = ops,
            .storeDir = data,
            .captureDir = data / "capture",
            .scratchRoot = scratchRoot,
            .launchScratchDir = launchScratch,
            .logs = {logs, {}},
            .legacyCaptionRoot = LegacyCaptionModelCleanup::rootDirectory(),
            .pinnedModelsDir = data / "pinned-models.noindex",
            .dataDir = data,
            .waiting = waiting,
            .captionModelsInUse = {},
        };
    }

    RetentionSweepReport sweep(jsonenc::Timestamp now, const RetentionPolicy& policy)
    {
        return RetentionSweeper::run(RetentionRules::live(inputs()), now, policy);
    }

    std::int64_t ruleCount(jsonenc::Timestamp now, const RetentionPolicy& policy, RetentionRuleID id)
    {
        for (const RetentionRule& rule : RetentionRules::live(inputs())) {
            if (rule.id == id) {
                const auto counted = rule.sweep(now, policy);
                EXPECT_TRUE(counted) << (counted ? "" : counted.error());
                return counted.value_or(-1);
            }
        }
        return -1;
    }

    // A finished meeting with a transcript and a local mix of 100 bytes.
    void meetingWithAudio(const std::string& id, jsonenc::Timestamp started, bool finished = true, std::string transcript = "Hello",
                          std::optional<std::string> movedTrack = std::nullopt)
    {
        MeetingRow row = meeting(id, "slug-" + id, "Meeting " + id);
        row.startedAt = started;
        row.transcriptMD = std::move(transcript);
        if (finished) row.completedAt = started + 1h;
        std::vector<ArtifactRow> files {file(id, ArtifactKind::mix, "recordings/" + id + "_mix.wav")};
        writeBytes(data / "recordings" / (id + "_mix.wav"), 100);
        if (movedTrack) {
            files.push_back(file(id, ArtifactKind::mic, "recordings/" + id + "_mic.wav", *movedTrack));
            writeBytes(data / "recordings" / (id + "_mic.wav"), 100);  // a stale copy: the rule must not care
        }
        const auto written = db->upsert(row, files, {}, {}, {}, {}, std::nullopt);
        ASSERT_TRUE(written) << written.error();
    }

    std::int64_t artifactRows(const std::string& id)
    {
        const auto rows = db->artifacts(id);
        return rows ? static_cast<std::int64_t>(rows->size()) : -1;
    }

    TemporaryFolder root;
    // The legacy caption models are found where the application finds them: under XDG_DATA_HOME.
    ScopedEnvironment dataHome {"XDG_DATA_HOME", (root.path() / "xdg-data").string()};
    fs::path data = root.path() / "data";
    fs::path logs = root.path() / "state" / "logs";
    fs::path scratchRoot = root.path() / "scratch" / "tallyhollow-decrypted";
    fs::path launchScratch = scratchRoot / "THIS-LAUNCH";
    std::shared_ptr<MeetingsDatabase> db;
    std::shared_ptr<OpsDatabase> ops;
    std::shared_ptr<WaitingForNames> waiting;
};

TEST_F(RetentionFolder, OverOneHundredDaysEachSweepRemovesExactlyWhatIsDue)
{
    // Item → the first day whose sweep removes it; absent means never.
    std::map<fs::path, int> dueDay;
    const auto due = [&](const fs::path& relative, int when) { dueDay[relative] = when; };

    // Audio by age, 30 days: the cut-off equal to the start keeps the meeting.
    meetingWithAudio("M1", T0 - 10 * day);
    due("data/recordings/M1_mix.wav", 21);
    meetingWithAudio("M2", T0 - 40 * day);
    due("data/recordings/M2_mix.wav", 0);
    meetingWithAudio("M3", T0 - 50 * day, false);  // not written up yet
    meetingWithAudio("M4", T0 - 50 * day, true, "");  // no transcript
    meetingWithAudio("M5", T0 - 50 * day, true, "Hi", "volume-1");  // the mic track was moved
    due("data/recordings/M5_mix.wav", 0);

    // A sealed recording goes by the same rule as a plain one.
    const RecordingStore store(data, std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate()));
    writeBytes(root.path() / "incoming" / "M6.wav", 4000, 's');
    const auto sealed = store.ingest({{ArtifactKind::mix, root.path() / "incoming" / "M6.wav", false}}, "M6");
    ASSERT_EQ(sealed.files.size(), 1U);
    ASSERT_TRUE(sealed.files[0].seal);
    {
        MeetingRow row = meeting("M6", "slug-M6", "Sealed");
        row.startedAt = T0 - 15 * day;
        row.completedAt = row.startedAt + 1h;
        row.transcriptMD = "Sealed words";
        const auto written = db->upsert(row, {*sealed.files[0].artifactRow("M6")}, {}, {}, {}, {}, std::nullopt);
        ASSERT_TRUE(written) << written.error();
    }
    due("data/" + sealed.files[0].relPath, 16);

    // Saved voices, 90 days since last used or confirmed. Ann's newest confirmation names a
    // meeting that is gone: it goes at the first sweep, and with it the date that kept her
    // fresh. Cy learned only from that meeting, so nothing is left of him.
    const auto confirmation = [](std::string slug, Embedding embedding, jsonenc::Timestamp when) {
        return SpeakerConfirmation {slug + "|S1", slug, "S1", std::move(embedding), 5.0, when};
    };
    const auto savedVoice = [](std::string name, jsonenc::Timestamp lastUsed, std::vector<SpeakerConfirmation> confirmations) {
        StoredSpeaker speaker;
        speaker.name = std::move(name);
        speaker.isSynthetic = true;
        speaker.embeddings = {{1, 1}};
        speaker.centroid = Embedding {1, 1};
        speaker.centroidSampleCount = 1;
        speaker.lastUsed = lastUsed;
        speaker.confirmations = std::move(confirmations);
        return speaker;
    };
    ASSERT_TRUE(people::replaceSpeakerProfiles(
        *db,
        {savedVoice("Ann", T0 - 5 * day,
                    {confirmation("slug-M1", {1, 0}, T0 - 60 * day), confirmation("slug-gone", {0, 1}, T0 - 5 * day)}),
         savedVoice("Bo", T0 - 1 * day, {}), savedVoice("Cy", T0 - 5 * day, {confirmation("slug-gone", {0, 1}, T0 - 5 * day)})},
        WorkspaceID::personal(), SpeakerProfileWriteContext {{}, std::nullopt, {}, T0 - 1h, std::nullopt}));
    using Voices = std::map<std::string, std::vector<std::string>>;
    const auto voices = [&] {
        Voices names;
        const auto stored = people::loadSpeakerProfiles(*db, WorkspaceID::personal());
        EXPECT_TRUE(stored) << stored.error().detail;
        for (const StoredSpeaker& speaker : stored.value_or(std::vector<StoredSpeaker> {})) {
            auto& slugs = names[speaker.name];
            for (const SpeakerConfirmation& kept : speaker.confirmations) {
                slugs.push_back(kept.sourceMeetingSlug.value_or("-"));
            }
        }
        return names;
    };
    ASSERT_EQ(voices(), (Voices {{"Ann", {"slug-M1", "slug-gone"}}, {"Bo", {}}, {"Cy", {"slug-gone"}}}));

    // Diagnostic logs, 7 days as given: only the day files.
    for (const auto& [name, age] : {std::pair {"diagnostics-2026-09-01.log", 3}, std::pair {"diagnostics-2026-8-01.log", 80},
                                    std::pair {"notes.txt", 80}, std::pair {"diagnostics-2026-06-01.log.gz", 80}}) {
        writeBytes(logs / name, 10);
        touch(logs / name, T0 - age * day);
    }
    due("state/logs/diagnostics-2026-09-01.log", 5);

    // Staging: the processed set goes once 7 days old, the unprocessed one stays.
    fs::create_directories(data / "capture");
    auto session = CaptureSessionLease::begin(data / "capture");
    ASSERT_TRUE(session);
    const fs::path staging = (*session)->directory();
    session->reset();
    CaptureSessionLease::release(staging / "x");
    writeBytes(staging / "p_mix.wav", 1000);
    writeBytes(staging / "u_mix.wav", 1000);
    touch(staging / "p_mix.wav", T0 - 2 * day);
    touch(staging / "u_mix.wav", T0 - 40 * day);
    ASSERT_TRUE(ops->markRecordingProcessed((staging / "p_mix.wav").string(), T0));
    due(fs::relative(staging / "p_mix.wav", root.path()), 6);

    // Scratch of an earlier launch goes at once; this launch's stays.
    writeBytes(scratchRoot / "EARLIER" / "a.wav", 10);
    writeBytes(launchScratch / "b.wav", 10);
    due("scratch/tallyhollow-decrypted/EARLIER/a.wav", 0);

    // Naming sessions, 7 days: the one a job still waits on stays however old.
    ASSERT_TRUE(db->saveNamingSession("slug-M1", "{}", T0 - 1 * day));
    ASSERT_TRUE(db->saveNamingSession("slug-M2", "{}", T0 - 30 * day));
    waiting->set({"slug-M2"});

    // A deletion whose meeting is gone: its file goes at the first sweep.
    writeBytes(data / "recordings" / "gone_mix.wav", 50);
    const std::string goneFile = (data / "recordings" / "gone_mix.wav").string();
    ASSERT_TRUE(ops->armDeletion("0123456789abcdef0123456789abcdef", std::vector<std::string> {goneFile}, T0 - 1h));
    // One that already failed once (the file was in use then) is retried as well.
    writeBytes(data / "recordings" / "failed_mix.wav", 50);
    const std::string failedFile = (data / "recordings" / "failed_mix.wav").string();
    ASSERT_TRUE(ops->armDeletion("fedcba9876543210fedcba9876543210", std::vector<std::string> {failedFile}, T0 - 2h));
    ASSERT_TRUE(ops->recordDeletionFailure("fedcba9876543210fedcba9876543210", failedFile, "OffloadError"));
    due("data/recordings/gone_mix.wav", 0);
    due("data/recordings/failed_mix.wav", 0);

    // Model folders: retired releases and the legacy caption models go, the release in use stays.
    ASSERT_EQ(LegacyCaptionModelCleanup::rootDirectory(), root.path() / "xdg-data" / "Vocalbrook");
    writeBytes(data / "pinned-models.noindex" / "whisper-base-0f63a7800b00" / "model.bin", 20);
    writeBytes(data / "pinned-models.noindex" / "parakeet-current" / "model.onnx", 20);
    writeBytes(data / "whisperkit-models" / "x.bin", 20);
    writeBytes(root.path() / "xdg-data" / "Vocalbrook" / "Models" / "parakeet-eou-streaming" / "m.bin", 20);
    writeBytes(root.path() / "xdg-data" / "Vocalbrook" / "Models" / "kept-model" / "m.bin", 20);
    due("data/pinned-models.noindex/whisper-base-0f63a7800b00/model.bin", 0);
    due("data/whisperkit-models/x.bin", 0);
    due("xdg-data/Vocalbrook/Models/parakeet-eou-streaming/m.bin", 0);

    // Exports are never touched.
    writeBytes(root.path() / "exports" / "Meeting.md", 30);

    const auto before = manifest(root.path());
    for (const auto& [path, when] : dueDay) {
        ASSERT_TRUE(before.contains(path)) << path;
    }
    RetentionPolicy policy;
    policy.audioDays = 30;
    for (int d = 0; d <= 100; ++d) {
        SCOPED_TRACE("day " + std::to_string(d));
        const RetentionSweepReport report = sweep(T0 + d * day, policy);
        EXPECT_TRUE(report.failed.empty()) << report.failed.begin()->second;
        EXPECT_EQ(report.removed.size(), 10U);
        const auto now = manifest(root.path());
        for (const auto& [path, facts] : before) {
            const auto rule = dueDay.find(path);
            const bool gone = rule != dueDay.end() && rule->second <= d;
            const auto found = now.find(path);
            if (gone) {
                EXPECT_EQ(found, now.end()) << path;
            } else {
                ASSERT_NE(found, now.end()) << path;
                EXPECT_EQ(found->second, facts) << path;
            }
        }
        for (const auto& [path, facts] : now) {
            EXPECT_TRUE(before.contains(path)) << "new file " << path;
        }
        // Rows follow the files; the session a job waits on stays.
        EXPECT_EQ(artifactRows("M1"), d >= 21 ? 0 : 1);
        EXPECT_EQ(artifactRows("M3"), 1);
        EXPECT_EQ(artifactRows("M4"), 1);
        EXPECT_EQ(artifactRows("M5"), 1);  // the moved track's row
        EXPECT_EQ(db->namingSessionPayload("slug-M1")->has_value(), d < 7);
        EXPECT_TRUE(db->namingSessionPayload("slug-M2")->has_value());
        EXPECT_EQ(artifactRows("M6"), d >= 16 ? 0 : 1);
        Voices expected;
        if (d < 31) expected["Ann"] = {"slug-M1"};
        if (d < 90) expected["Bo"] = {};
        EXPECT_EQ(voices(), expected);
        EXPECT_EQ(report.removed.at(RetentionRuleID::orphanedVoiceConfirmations), d == 0 ? 2 : 0);
        EXPECT_EQ(report.removed.at(RetentionRuleID::speakerProfiles), d == 31 || d == 90 ? 1 : 0);
        if (d == 16) {
            EXPECT_EQ(report.removed.at(RetentionRuleID::audio), 1);
        }
        if (d == 0) {
            EXPECT_EQ(report.removed.at(RetentionRuleID::audio), 2);
            EXPECT_EQ(report.removed.at(RetentionRuleID::decryptedScratch), 1);
            EXPECT_EQ(report.removed.at(RetentionRuleID::retiredModelReleases), 2);
            EXPECT_EQ(report.removed.at(RetentionRuleID::legacyCaptionModels), 1);
            EXPECT_EQ(report.removed.at(RetentionRuleID::deletionJournal), 2);
        }
    }
}

TEST_F(RetentionFolder, AudioByCountKeepsTheNewestAndMoveTouchesNothing)
{
    struct Case {
        RecordingsThenAction then;
        RecordingsKeepMode mode;
        int keep;
        std::set<int> purged;  // meeting numbers, 0 the oldest
    };
    const Case cases[] = {
        {RecordingsThenAction::deleteAudio, RecordingsKeepMode::byCount, 20, {0, 1, 2, 3, 4}},
        {RecordingsThenAction::deleteAudio, RecordingsKeepMode::byCount, 0, {}},  // filled below: all 25
        {RecordingsThenAction::deleteAudio, RecordingsKeepMode::byCount, 30, {}},
        {RecordingsThenAction::deleteAudio, RecordingsKeepMode::byCount, -4, {}},  // raised to 0: all 25
        {RecordingsThenAction::move, RecordingsKeepMode::byCount, 0, {}},
        {RecordingsThenAction::move, RecordingsKeepMode::byAge, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keep) + " " + std::string(rawValue(c.then)));
        db.reset();
        fs::remove_all(data);
        SetUp();
        for (int i = 0; i < 25; ++i) {
            meetingWithAudio("N" + std::to_string(i), T0 - (200 - i) * day);
        }
        std::set<int> purged = c.purged;
        if (c.then == RecordingsThenAction::deleteAudio && c.keep <= 0) {
            for (int i = 0; i < 25; ++i) purged.insert(i);
        }
        RetentionPolicy policy;
        policy.recordingsThenAction = c.then;
        policy.recordingsKeepMode = c.mode;
        policy.recordingsKeepCount = c.keep;
        EXPECT_EQ(ruleCount(T0, policy, RetentionRuleID::audio), static_cast<std::int64_t>(purged.size()));
        for (int i = 0; i < 25; ++i) {
            const std::string id = "N" + std::to_string(i);
            EXPECT_EQ(fs::exists(data / "recordings" / (id + "_mix.wav")), !purged.contains(i)) << id;
            EXPECT_EQ(artifactRows(id), purged.contains(i) ? 0 : 1) << id;
        }
    }
}

TEST_F(RetentionFolder, AnAudioFileInUseStaysWithItsRow)
{
    meetingWithAudio("A", T0 - 60 * day);
    meetingWithAudio("B", T0 - 60 * day);
    const AudioFileUse::Lease lease(data / "recordings" / "A_mix.wav");
    RetentionPolicy policy;
    policy.audioDays = 30;
    EXPECT_EQ(ruleCount(T0, policy, RetentionRuleID::audio), 1);
    EXPECT_TRUE(fs::exists(data / "recordings" / "A_mix.wav"));
    EXPECT_EQ(artifactRows("A"), 1);
    EXPECT_EQ(artifactRows("B"), 0);
}

TEST_F(RetentionFolder, AJournalEntryOfAMeetingStillThereIsGivenUpAfterTheGrace)
{
    meetingWithAudio("K", T0 - day);
    const auto key = MeetingPurge::ensureOpsKey(*db, "slug-K");
    ASSERT_TRUE(key && *key);
    for (const auto& [age, settled] : {std::pair {600s, 0}, std::pair {601s, 1}}) {
        SCOPED_TRACE(age.count());
        ASSERT_TRUE(ops->armDeletion(**key, std::vector<std::string> {(data / "recordings" / "K_mix.wav").string()}, T0 - age));
        EXPECT_EQ(ruleCount(T0, {}, RetentionRuleID::deletionJournal), settled);
        EXPECT_TRUE(fs::exists(data / "recordings" / "K_mix.wav"));  // the meeting still holds it
    }
}

TEST_F(RetentionFolder, WithoutAnOperationsDatabaseTheJournalAndStagingCountNothing)
{
    ops.reset();
    const RetentionSweepReport report = sweep(T0, {});
    EXPECT_EQ(report.removed.at(RetentionRuleID::deletionJournal), 0);
    EXPECT_EQ(report.removed.at(RetentionRuleID::stagingLeftovers), 0);
    EXPECT_EQ(report.removed.size() + report.failed.size(), 10U);
}

TEST_F(RetentionFolder, AScratchRootThatIsALinkIsLeftAloneAndReportedAsAFailure)
{
    const fs::path elsewhere = root.path() / "elsewhere";
    writeBytes(elsewhere / "precious" / "keep.bin", 10);
    fs::create_directories(root.path() / "linked");
    fs::create_directory_symlink(elsewhere, root.path() / "linked" / "tallyhollow-decrypted");
    scratchRoot = root.path() / "linked" / "tallyhollow-decrypted";
    const RetentionSweepReport report = sweep(T0, {});
    EXPECT_TRUE(report.failed.contains(RetentionRuleID::decryptedScratch));
    EXPECT_TRUE(fs::exists(elsewhere / "precious" / "keep.bin"));
}

}  // namespace

namespace {

TEST(LegacyCaptionModels, KeptWhileLiveCaptionsUseThem)
{
    TemporaryFolder root;
    const auto model = root.path() / "Vocalbrook" / "Models" / "parakeet-eou-streaming" / "parakeet-eou-streaming" / "320ms";
    fs::create_directories(model);
    std::ofstream(model / "weights.bin") << "w";
    auto inUse = std::make_shared<std::atomic<bool>>(true);
    RetentionRuleInputs inputs;
    inputs.legacyCaptionRoot = root.path() / "Vocalbrook";
    inputs.captionModelsInUse = inUse;
    const auto rules = RetentionRules::live(inputs);
    const auto rule = std::ranges::find(rules, RetentionRuleID::legacyCaptionModels, &RetentionRule::id);
    ASSERT_NE(rule, rules.end());
    EXPECT_EQ(rule->sweep(jsonenc::Timestamp {}, RetentionPolicy {}), 0);
    EXPECT_TRUE(fs::exists(model / "weights.bin"));
    *inUse = false;  // captions off again: the legacy folders go
    EXPECT_EQ(rule->sweep(jsonenc::Timestamp {}, RetentionPolicy {}), 1);
    EXPECT_FALSE(fs::exists(root.path() / "Vocalbrook"));
}

}  // namespace
