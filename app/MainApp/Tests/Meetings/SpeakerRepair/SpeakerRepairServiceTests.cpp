#include "Meetings/SpeakerRepair/MeetingSpeakerRepairService.h"

#include "Diarization/BrookDiarizer.h"
#include "EventLoopWait.h"
#include "HeldDatabaseQueue.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "MeetingsTestSupport.h"
#include "StandInPinnedRuntime.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/UndoManager.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"
#include "Vault/VaultKeyProvider.h"

#include "../../../../../Vocalbrook/Tests/Diarizer/Support/DiarizerStandIns.h"
#include "../../../../../Vocalbrook/Tests/Diarizer/Support/OfflineStandIns.h"

#include <TestFixtures.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;
using namespace meetingstest;

// What the GUI thread allocates while a test counts it: a copy of a long meeting's rows there
// shows as megabytes, whatever the machine's speed.
namespace {
thread_local std::size_t* t_allocatedBytes = nullptr;
}

void* operator new(std::size_t size)
{
    if (t_allocatedBytes) {
        *t_allocatedBytes += size;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

constexpr const char* slug = "weekly";
constexpr const char* offlineID = "brook.offline.diarization";

SpeakerConfirmation confirmation(std::string meeting, std::string cluster, float value)
{
    std::vector<float> embedding(256, 0.01F);
    embedding[0] = value;
    return {"c-" + meeting + "-" + cluster, meeting, std::move(cluster), std::move(embedding), 20, {}};
}

// A dual-track meeting stored the way the pipeline leaves it, in an encrypted database, with
// sealed recordings made from two synthetic voices.
class SpeakerRepairService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_shared = std::make_unique<TemporaryFolder>();
        vocalbrook::ModelHub::setOfflineMode(true);
        vbt::writeOfflineBundle(s_shared->path() / "install" / "models");
        fs::create_directories(s_shared->path() / "scratch");
        vocalbrook::AudioSourceFactory::setDefaultTemporaryDirectory(s_shared->path() / "scratch");
        s_app = recording("app", {{vbt::Voice::a, 1.0, "good morning everyone, thank you for joining the weekly planning meeting"},
                                  {vbt::Voice::b, 9.0, "thanks, I have two updates on the release schedule and the budget"},
                                  {vbt::Voice::a, 17.0, "please go ahead with the release schedule first, then the budget"},
                                  {vbt::Voice::b, 25.0, "the release moves one week because testing found three problems"}},
                          33.0);
        s_mic = recording("mic", {{vbt::Voice::a, 2.0, "we ship on friday once the last fixes are in and checked"},
                                  {vbt::Voice::a, 20.0, "I will write the notes for everyone after this call"}},
                          33.0);
    }
    static void TearDownTestSuite()
    {
        vocalbrook::ModelHub::setOfflineMode(false);
        s_shared.reset();
    }
    static fs::path recording(const std::string& name, const std::vector<vbt::Turn>& turns, double duration)
    {
        const auto made = vbt::makeTwoVoiceRecording(s_shared->path(), turns, duration);
        const fs::path raw = s_shared->path() / (name + ".f32");
        const fs::path file = s_shared->path() / (name + ".wav");
        vbt::writeFloats(raw, made.samples);
        EXPECT_EQ(vbt::runCommand({"sox", "-t", "f32", "-r", "16000", "-c", "1", raw.string(), file.string()}).exitCode, 0);
        return file;
    }

    void SetUp() override
    {
        const MeetingsDatabase::DatabaseKey databaseKey {1, 2, 3, 4};
        database = MeetingsDatabase::open(folder.path() / "meetings.sqlite", &databaseKey).value();
        store = folder.path() / "store";
        fs::create_directories(store / "weekly");
        ASSERT_TRUE(SealedRecordingWriter::seal(s_app, store / "weekly" / "app.wav.sealed", rootKey));
        ASSERT_TRUE(SealedRecordingWriter::seal(s_mic, store / "weekly" / "mic.wav.sealed", rootKey));

        auto row = meeting("M1", slug, "Weekly planning");
        row.transcriptMD = "stored transcript";
        row.durationSeconds = 33;
        ArtifactRow app {.meetingID = "M1", .kind = ArtifactKind::app, .relPath = "weekly/app.wav.sealed"};
        ArtifactRow mic {.meetingID = "M1", .kind = ArtifactKind::mic, .relPath = "weekly/mic.wav.sealed"};
        const std::vector turns {
            TranscriptTurnRow {"M1", 0, 1.0, "Alice", "good morning everyone", "good morning everyone"},
            TranscriptTurnRow {"M1", 1, 2.0, "Me", "we ship on friday", "we ship on Friday"},
            TranscriptTurnRow {"M1", 2, 9.0, "Bob", "thanks I have two updates", "thanks I have two Updates"},
        };
        TranscriptCorrectionRow manual;
        manual.id = "corr-manual";
        manual.meetingID = "M1";
        manual.turnIndex = 1;
        manual.origin = TranscriptCorrectionOrigin::manual;
        manual.originalText = "friday";
        manual.replacementText = "Friday";
        manual.sourceUTF16Start = manual.correctedUTF16Start = 11;
        manual.sourceUTF16Length = manual.correctedUTF16Length = 6;
        manual.createdAt = at(1'700'000'300);
        TranscriptCorrectionRow dictionary = manual;
        dictionary.id = "corr-dictionary";
        dictionary.turnIndex = 2;
        dictionary.origin = TranscriptCorrectionOrigin::terminology;
        dictionary.originalText = "updates";
        dictionary.replacementText = "Updates";
        dictionary.sourceUTF16Start = dictionary.correctedUTF16Start = 18;
        dictionary.sourceUTF16Length = dictionary.correctedUTF16Length = 7;
        const std::vector sources {
            TranscriptSourceSegmentRow {"M1", 0, 1.0, 8.0, "good morning everyone", TranscriptSourceTrack::app},
            TranscriptSourceSegmentRow {"M1", 1, 2.0, 7.0, "we ship on friday", TranscriptSourceTrack::mic},
            TranscriptSourceSegmentRow {"M1", 2, 9.0, 16.0, "thanks I have two updates", TranscriptSourceTrack::app},
        };
        const std::vector diarization {
            DiarizationSegmentRow {"M1", 0, TranscriptSourceTrack::app, 1.0, 8.0, "S1"},
            DiarizationSegmentRow {"M1", 1, TranscriptSourceTrack::app, 9.0, 16.0, "S2"},
            DiarizationSegmentRow {"M1", 2, TranscriptSourceTrack::mic, 2.0, 7.0, "S1"},
        };
        ASSERT_TRUE(database->upsert(row, {app, mic}, turns, {manual, dictionary}, sources, diarization, std::nullopt));
        ASSERT_TRUE(database->upsert(meeting("M2", "other"), {}, {}, {}, {}, {}, std::nullopt));
        const std::vector<SpeakerReviewRecord> review {
            {"M_S1", TranscriptSourceTrack::mic, "Me", std::nullopt, {{2.0, 7.0}}, 0.25},
            {"R_S1", TranscriptSourceTrack::app, "Alice", std::string("Alice"), {{1.0, 8.0}}, 0.25},
            {"R_S2", TranscriptSourceTrack::app, "Bob", std::nullopt, {{9.0, 16.0}}, 0.25},
        };
        ASSERT_TRUE(database->saveSpeakerReview("M1", review, at(1'700'000'400)));
        // An update queued by an earlier save that can never be read, with its own times.
        exec(*database, "INSERT INTO speaker_profile_repair VALUES ('speaker-repair|weekly', 'M1', '{\"old\":true}', "
                        "'failed', 'earlier failure', '2023-11-14 22:20:00.000', '2023-11-14 22:25:00.000')");

        // Saved voices: Alice confirmed by this meeting and another; Bob by another only.
        StoredSpeaker alice {.name = "Alice"};
        alice.confirmations = {confirmation(slug, "R_S1", 0.9F), confirmation("other", "R_7", 0.8F)};
        StoredSpeaker bob {.name = "Bob"};
        bob.confirmations = {confirmation("other", "R_1", -0.5F)};
        SpeakerAuthorityRecord consent;
        consent.basisType = "consent";
        consent.attestationText = "Agreed";
        consent.consentTextVersion = 1;
        SpeakerProfileWriteContext context;
        context.authorities = {{"Alice", consent}, {"Bob", consent}};
        ASSERT_TRUE(matcherFor(WorkspaceID::personal())->replaceDBSnapshot(
            {SpeakerMatcher::recomputedSpeaker("Alice", std::nullopt, alice.confirmations, false, std::nullopt).value(),
             SpeakerMatcher::recomputedSpeaker("Bob", std::nullopt, bob.confirmations, false, std::nullopt).value()},
            context));
    }

    std::shared_ptr<SpeakerMatcher> matcherFor(const WorkspaceID& workspace) const
    {
        return std::make_shared<SpeakerMatcher>(std::make_shared<WorkspaceScopedProfileStore>(database, workspace),
                                                SpeakerMatcher::defaultThreshold, SpeakerMatcher::defaultConfidenceMargin,
                                                pseudonyms);
    }

    std::unique_ptr<MeetingSpeakerRepairService> makeService(
        const std::function<void(MeetingSpeakerRepairService::Dependencies&)>& adjust = {})
    {
        MeetingSpeakerRepairService::Dependencies deps;
        deps.database = database;
        deps.outputDirProvider = [this] { return store; };
        deps.transcriptionEngineProvider = [] { return nullptr; };
        deps.diarizerFactory = [this]() -> std::shared_ptr<DiarizationProvider> {
            auto installer = std::make_shared<StandInPinnedRuntime>();
            installer->add(offlineID, {s_shared->path() / "install", std::string("models")});
            OfflineDiarizerTuning tuning;
            tuning.autoRefineEnabled = false;
            return std::make_shared<BrookDiarizer>(DiarizerMode::offline, tuning, installer);
        };
        deps.speakerMatcherFactory = [this](const WorkspaceID& workspace) { return matcherFor(workspace); };
        deps.micNameProvider = [] { return std::string("Me"); };
        deps.diarizeMicProvider = [] { return false; };
        deps.notificationCenter = &bus;
        deps.keyProvider = std::make_shared<InMemoryVaultKeyProvider>(rootKey);
        deps.scratchRoot = [this]() -> std::expected<fs::path, std::string> {
            fs::create_directories(folder.path() / "scratch");
            return folder.path() / "scratch";
        };
        if (adjust) {
            adjust(deps);
        }
        auto service = std::make_unique<MeetingSpeakerRepairService>(std::move(deps));
        // The pass the service starts may already have ended (a quick read of an idle queue):
        // asking for one more waits for the first if it runs, else takes one of its own.
        QCoro::waitFor(service->retryPendingProfileRepairs());
        return service;
    }

    bool reviewOpens(MeetingSpeakerRepairService& service)
    {
        service.startReview(slug);
        return waitUntil([&] { return service.repairPhase(slug).is<MeetingSpeakerRepairPhase::Review>(); }, 60'000);
    }

    bool saves(MeetingSpeakerRepairService& service, const std::map<std::string, std::string>& mapping)
    {
        service.requestSave(slug, mapping, {}, &undo);
        return waitUntil([&] {
            const auto& phase = service.repairPhase(slug);
            return phase.is<MeetingSpeakerRepairPhase::Saved>() || phase.is<MeetingSpeakerRepairPhase::Failed>();
        }, 60'000) && service.repairPhase(slug).is<MeetingSpeakerRepairPhase::Saved>();
    }

    // Every row of the meeting a repair touches, its search rows and the workspace's voices.
    std::vector<Table> state()
    {
        const auto voices = matcherFor(WorkspaceID::personal())->loadDBOrNil().value();
        Table voiceRows;
        for (const auto& voice : voices) {
            for (const auto& c : voice.confirmations) {
                voiceRows.push_back({voice.name, c.sourceMeetingSlug.value_or(""), c.clusterID, c.id});
            }
        }
        return {
            rows(*database, "SELECT transcript_md, speaker_profile_needs_new_evidence FROM meeting WHERE id = 'M1'"),
            rows(*database, "SELECT * FROM transcript_turn WHERE meeting_id = 'M1' ORDER BY idx"),
            rows(*database, "SELECT * FROM transcript_correction WHERE meeting_id = 'M1' ORDER BY id"),
            rows(*database, "SELECT * FROM transcript_source_segment WHERE meeting_id = 'M1' ORDER BY idx"),
            rows(*database, "SELECT * FROM diarization_segment WHERE meeting_id = 'M1' ORDER BY idx"),
            rows(*database, "SELECT label, source_track, confirmed_name, suggested_name, samples_json, mic_delay_seconds "
                            "FROM speaker_review_record WHERE meeting_id = 'M1' ORDER BY label"),
            rows(*database, "SELECT * FROM speaker_profile_repair ORDER BY id"),
            rows(*database, "SELECT field, idx, start_seconds, speaker, content FROM meeting_search "
                            "WHERE meeting_id = 'M1' ORDER BY field, idx"),
            voiceRows,
        };
    }

    std::int64_t revision()
    {
        return std::stoll(rows(*database, "SELECT transcript_revision FROM meeting WHERE id = 'M1'").at(0).at(0));
    }

    static inline std::unique_ptr<TemporaryFolder> s_shared;
    static inline fs::path s_app;
    static inline fs::path s_mic;

    TemporaryFolder folder;
    VaultRootKey rootKey = VaultRootKey::generate();
    std::shared_ptr<MeetingsDatabase> database;
    fs::path store;
    VoicePseudonymizer pseudonyms = VoicePseudonymizer::random();
    NotificationBus bus;
    UndoManager undo;
};

}  // namespace

TEST_F(SpeakerRepairService, TheStoredSpeakersOpenAsADraft)
{
    auto service = makeService();
    ASSERT_TRUE(reviewOpens(*service));
    const auto* review = service->repairPhase(slug).as<MeetingSpeakerRepairPhase::Review>();
    EXPECT_EQ(review->draft.namingData.mapping,
              (std::map<std::string, std::string> {{"M_S1", "Me"}, {"R_S1", "Alice"}, {"R_S2", "Bob"}}));
    EXPECT_TRUE(review->draft.namingData.isDualSource);
    EXPECT_FALSE(review->draft.manualOnly);
    EXPECT_EQ(review->draft.namingData.micDelay, 0.25);
    // The workspace's saved voices, so the sheet offers them and asks nobody's word again.
    auto known = service->phase(slug).knownSpeakerNames;
    std::ranges::sort(known);
    EXPECT_EQ(known, (std::vector<std::string> {"Alice", "Bob"}));
    EXPECT_FALSE(service->hasActiveTask(slug));
    // The unreadable queued update stays, unflagged.
    EXPECT_TRUE(service->profileRepairWarnings().empty());
}

TEST_F(SpeakerRepairService, StartingTwiceLoadsOnceAndAGoneMeetingFails)
{
    auto service = makeService();
    service->startReview(slug);
    service->startReview(slug);
    EXPECT_TRUE(service->repairPhase(slug).is<MeetingSpeakerRepairPhase::LoadingExisting>());
    EXPECT_TRUE(service->hasActiveTask(slug));
    service->cancel(slug);
    EXPECT_TRUE(service->repairPhase(slug).is<MeetingSpeakerRepairPhase::Idle>());
    EXPECT_FALSE(service->hasActiveTask(slug));

    // Started again at once: the cancelled load, ending later, must not undo the new one.
    service->startReview(slug);
    ASSERT_TRUE(waitUntil([&] { return !service->hasActiveTask(slug); }, 60'000));
    EXPECT_TRUE(service->repairPhase(slug).is<MeetingSpeakerRepairPhase::Review>());

    // Requests outside their phase change nothing.
    service->backToReview(slug);
    service->continueAfterCorrectionChoice(slug, true);
    service->continueAfterLegacyChoice(slug, true);
    EXPECT_TRUE(service->repairPhase(slug).is<MeetingSpeakerRepairPhase::Review>());

    exec(*database, "DELETE FROM meeting WHERE id = 'M1'");
    service->startReview(slug);
    ASSERT_TRUE(waitUntil([&] { return service->repairPhase(slug).is<MeetingSpeakerRepairPhase::Failed>(); }, 60'000));
    EXPECT_EQ(service->phase(slug).message, "This meeting is no longer available.");
    service->requestSave(slug, {{"R_S1", "Zed"}}, {}, &undo);
    EXPECT_TRUE(service->repairPhase(slug).is<MeetingSpeakerRepairPhase::Failed>());
    service->dismissSaved(slug);
    EXPECT_TRUE(service->repairPhase(slug).is<MeetingSpeakerRepairPhase::Idle>());
}

TEST_F(SpeakerRepairService, RenameAndReanalysisSaveUndoAndRedoExactly)
{
    auto service = makeService();
    std::vector<QString> posted;
    QObject observer;
    bus.observe(AppNotificationName::meetingTranscriptDidChange, &observer,
                [&](const NotificationUserInfo& info) { posted.push_back(info.value(QStringLiteral("slug"))); });
    bus.observe(AppNotificationName::meetingsDidChange, &observer, [&](const NotificationUserInfo&) { posted.push_back("list"); });

    const auto before = state();
    const auto revisionBefore = revision();
    ASSERT_TRUE(reviewOpens(*service));
    ASSERT_TRUE(saves(*service, {{"M_S1", "Me"}, {"R_S1", "Bob"}, {"R_S2", "Alice"}}));
    EXPECT_EQ(posted, (std::vector<QString> {"weekly", "list"}));
    const auto renamed = state();
    EXPECT_EQ(revision(), revisionBefore + 1);
    // The speakers swapped with the wording as shown; only the manual correction's row stays.
    EXPECT_EQ(rows(*database, "SELECT speaker, text FROM transcript_turn WHERE meeting_id = 'M1' ORDER BY idx"),
              (Table {{"Bob", "good morning everyone"}, {"Me", "we ship on Friday"}, {"Alice", "thanks I have two Updates"}}));
    EXPECT_EQ(rows(*database, "SELECT id FROM transcript_correction WHERE meeting_id = 'M1'"), (Table {{"corr-manual"}}));
    // Alice's confirmation of this meeting was withdrawn; no voice sample could move to Bob.
    EXPECT_TRUE(service->needsNewEvidence(slug));
    EXPECT_EQ(renamed[6], Table {});
    EXPECT_FALSE(service->hasProfileRepairWarning(slug));
    ASSERT_EQ(undo.undoActionName(), QStringLiteral("Edit Speakers"));

    // Three cycles of Undo and Redo, one revision each.
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        const auto start = revision();
        undo.undo();
        ASSERT_TRUE(waitUntil([&] { return undo.canRedo(); }, 60'000));
        EXPECT_EQ(state(), before);
        EXPECT_EQ(revision(), start + 1);
        EXPECT_TRUE(service->hasProfileRepairWarning(slug));  // the old queued row is back
        EXPECT_FALSE(service->needsNewEvidence(slug));
        EXPECT_EQ(undo.redoActionName(), QStringLiteral("Edit Speakers"));
        undo.redo();
        ASSERT_TRUE(waitUntil([&] { return undo.canUndo() && !undo.canRedo(); }, 60'000));
        EXPECT_EQ(state(), renamed);
        EXPECT_EQ(revision(), start + 2);
        EXPECT_FALSE(service->hasProfileRepairWarning(slug));
    }

    // Now the speakers are worked out again from the sealed recordings.
    service->dismissSaved(slug);
    ASSERT_TRUE(reviewOpens(*service));
    service->reanalyze(slug, SpeakerCountConstraint::automatic(), {{"R_S1", "Bob"}});
    ASSERT_TRUE(waitUntil([&] {
        const auto* review = service->repairPhase(slug).as<MeetingSpeakerRepairPhase::Review>();
        return review && !service->hasActiveTask(slug)
               && review->draft.namingData.analysisState.kind != SpeakerAnalysisState::Kind::analyzing;
    }, 120'000));
    const auto* review = service->repairPhase(slug).as<MeetingSpeakerRepairPhase::Review>();
    ASSERT_EQ(review->draft.namingData.analysisState.kind, SpeakerAnalysisState::Kind::succeeded)
        << review->draft.namingData.analysisState.message;
    EXPECT_EQ(review->draft.namingData.analysisState.previousCount, 3);
    ASSERT_TRUE(review->draft.preparedAudio);
    const fs::path working = review->draft.preparedAudio->directory;
    EXPECT_TRUE(fs::exists(working / "mix_16k.wav"));
    EXPECT_TRUE(review->draft.run->app && review->draft.run->mic);
    std::map<std::string, std::string> names;
    for (const auto& [key, name] : review->draft.namingData.mapping) {
        names[key] = key.starts_with("M_") ? "Me" : "Guest " + key;
    }
    ASSERT_TRUE(saves(*service, names));
    EXPECT_FALSE(fs::exists(working)) << "the working copies go with the save";
    const auto reanalysed = state();
    EXPECT_NE(reanalysed[4], renamed[4]);
    // The renamed save's step stays below, so each restore is awaited through its announcement.
    auto announced = posted.size();
    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return posted.size() == announced + 2; }, 60'000));
    EXPECT_EQ(state(), renamed);
    announced = posted.size();
    undo.redo();
    ASSERT_TRUE(waitUntil([&] { return posted.size() == announced + 2; }, 60'000));
    EXPECT_EQ(state(), reanalysed);
}

TEST_F(SpeakerRepairService, ASaveAsksBothQuestionsAndWritesTheChosenWording)
{
    // Carol's saved voice holds older samples from no meeting, and the manual correction no
    // longer sits on the words it was made on: a save naming Carol asks both questions in turn.
    exec(*database, "UPDATE transcript_correction SET original_text = 'Fryday' WHERE id = 'corr-manual'");
    auto voices = matcherFor(WorkspaceID::personal());
    auto saved = voices->loadDBOrNil().value();
    SpeakerVoiceBaseline older;
    older.embeddings = {std::vector<float>(256, 0.1F)};
    older.centroid = std::vector<float>(256, 0.1F);
    older.centroidSampleCount = 1;
    saved.push_back(SpeakerMatcher::recomputedSpeaker("Carol", older, {}, false, std::nullopt).value());
    SpeakerAuthorityRecord consent;
    consent.basisType = "consent";
    consent.attestationText = "Agreed";
    SpeakerProfileWriteContext context;
    context.authorities = {{"Alice", consent}, {"Bob", consent}, {"Carol", consent}};
    ASSERT_TRUE(voices->replaceDBSnapshot(saved, context));
    const auto before = state();

    struct Case {
        bool useNewWording;
        Table turns;
        Table corrections;
    };
    const Case cases[] = {
        {false,
         {{"Carol", "good morning everyone"}, {"Me", "we ship on Friday"}, {"Alice", "thanks I have two Updates"}},
         {{"corr-dictionary"}, {"corr-manual"}}},
        {true,
         {{"Carol", "good morning everyone"}, {"Me", "we ship on Friday"}, {"Alice", "thanks I have two Updates"}},
         {}},
    };
    auto service = makeService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.useNewWording ? "new wording" : "existing wording");
        ASSERT_TRUE(reviewOpens(*service));
        service->requestSave(slug, {{"M_S1", "Me"}, {"R_S1", "Carol"}, {"R_S2", "Alice"}}, {}, &undo);
        ASSERT_TRUE(waitUntil([&] { return service->phase(slug).kind == SpeakerRepairPhase::Kind::chooseLegacyProfile; },
                              60'000));
        EXPECT_EQ(service->phase(slug).legacyNames, std::vector<std::string> {"Carol"});
        EXPECT_EQ(state(), before) << "nothing is written while a question is open";
        service->continueAfterLegacyChoice(slug, false);
        ASSERT_TRUE(waitUntil(
            [&] { return service->phase(slug).kind == SpeakerRepairPhase::Kind::chooseCorrectionPolicy; }, 60'000));
        EXPECT_EQ(service->phase(slug).affectedCount, 1);
        EXPECT_EQ(state(), before);
        service->continueAfterCorrectionChoice(slug, c.useNewWording);
        ASSERT_TRUE(waitUntil([&] { return service->repairPhase(slug).is<MeetingSpeakerRepairPhase::Saved>(); }, 60'000));
        EXPECT_EQ(rows(*database, "SELECT speaker, text FROM transcript_turn WHERE meeting_id = 'M1' ORDER BY idx"), c.turns);
        EXPECT_EQ(rows(*database, "SELECT id FROM transcript_correction WHERE meeting_id = 'M1' ORDER BY id"), c.corrections);
        service->dismissSaved(slug);

        // The step undoes a save that went through both questions like any other.
        undo.undo();
        ASSERT_TRUE(waitUntil([&] { return undo.canRedo(); }, 60'000));
        auto restored = state();
        auto expected = before;
        restored.erase(restored.begin() + 6);  // the queue row's times move with each write
        expected.erase(expected.begin() + 6);
        EXPECT_EQ(restored, expected);
    }
}

TEST_F(SpeakerRepairService, ASaveAndItsUndoRedrawTheViewsOnceWhenTheyEnd)
{
    // The rename withdraws Alice's confirmation (the evidence flag turns on) and its undo turns it
    // off again: each outcome reaches the views as one change, not one per flag.
    auto service = makeService();
    ASSERT_TRUE(reviewOpens(*service));
    QSignalSpy changes(service.get(), &MeetingSpeakerRepairService::changed);
    ASSERT_TRUE(saves(*service, {{"M_S1", "Me"}, {"R_S1", "Bob"}, {"R_S2", "Alice"}}));
    EXPECT_TRUE(service->needsNewEvidence(slug));
    EXPECT_EQ(changes.count(), 2) << "saving, then saved";
    changes.clear();
    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return undo.canRedo(); }, 60'000));
    EXPECT_FALSE(service->needsNewEvidence(slug));
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(SpeakerRepairService, UndoAfterTheMeetingWasDeletedWarnsAndOffersNoRedo)
{
    auto service = makeService();
    ASSERT_TRUE(reviewOpens(*service));
    ASSERT_TRUE(saves(*service, {{"M_S1", "Me"}, {"R_S1", "Bob"}, {"R_S2", "Alice"}}));
    const auto voicesAfterSave = state()[8];
    exec(*database, "DELETE FROM meeting WHERE id = 'M1'");
    undo.undo();
    ASSERT_TRUE(waitUntil([&] { return service->hasProfileRepairWarning(slug); }, 60'000));
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(state()[8], voicesAfterSave) << "the voices were put back as the meeting left them";
}

TEST_F(SpeakerRepairService, QueueRequestsDuringAPassShareOneMorePass)
{
    auto service = makeService();
    QSignalSpy passes(service.get(), &MeetingSpeakerRepairService::queuePassFinished);
    auto held = std::make_unique<HeldDatabaseQueue>(database->queue());  // the pass waits on its first read
    service->retryProfileUpdate(slug);  // the pass starts
    service->retryProfileUpdate(slug);  // both while it runs: one more pass answers them
    service->retryProfileUpdate("other");
    held.reset();
    QCoro::waitFor(service->retryPendingProfileRepairs());
    EXPECT_EQ(passes.count(), 2);
    QCoro::waitFor(service->retryPendingProfileRepairs());
    EXPECT_EQ(passes.count(), 3);
    // The unreadable row stays, unflagged, through every pass.
    EXPECT_EQ(rows(*database, "SELECT status FROM speaker_profile_repair"), (Table {{"failed"}}));
    EXPECT_TRUE(service->profileRepairWarnings().empty());
}

TEST_F(SpeakerRepairService, DecryptedCopiesNeverOutliveTheirDraft)
{
    auto service = makeService();
    const auto workingFolders = [&] {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder.path() / "scratch", ignored)) {
            if (entry.path().filename().string().starts_with("meeting-speaker-repair-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    ASSERT_TRUE(reviewOpens(*service));
    service->reanalyze(slug, SpeakerCountConstraint::automatic(), {});
    ASSERT_TRUE(waitUntil([&] { return !service->hasActiveTask(slug); }, 120'000));
    const auto* review = service->repairPhase(slug).as<MeetingSpeakerRepairPhase::Review>();
    ASSERT_TRUE(review && review->draft.preparedAudio);
    EXPECT_EQ(workingFolders(), std::vector {review->draft.preparedAudio->directory});

    // Loading the meeting again replaces the draft, and its copies go with it.
    service->startReview(slug);
    EXPECT_TRUE(workingFolders().empty());
    ASSERT_TRUE(waitUntil([&] { return service->repairPhase(slug).is<MeetingSpeakerRepairPhase::Review>(); }, 60'000));

    // A run whose review is closed while it prepares removes what it made and leaves the phase.
    service->reanalyze(slug, SpeakerCountConstraint::automatic(), {});
    ASSERT_TRUE(waitUntil([&] { return !workingFolders().empty(); }, 60'000));
    service->cancel(slug);
    ASSERT_TRUE(waitUntil([&] { return workingFolders().empty(); }, 60'000));
    EXPECT_TRUE(service->repairPhase(slug).is<MeetingSpeakerRepairPhase::Idle>());
}

TEST_F(SpeakerRepairService, ASaveWhoseQueuedUpdateCannotBeReadBackIsStillSavedWithoutUndo)
{
    int readBacks = 0;
    auto service = makeService([&](MeetingSpeakerRepairService::Dependencies& deps) {
        deps.readBackRepairRow = [&readBacks](const std::string&)
            -> std::expected<std::optional<SpeakerProfileRepairRow>, std::string> {
            ++readBacks;
            return std::unexpected(std::string("The meetings database couldn't be read."));
        };
    });
    std::vector<QString> posted;
    QObject observer;
    bus.observe(AppNotificationName::meetingTranscriptDidChange, &observer,
                [&](const NotificationUserInfo& info) { posted.push_back(info.value(QStringLiteral("slug"))); });
    bus.observe(AppNotificationName::meetingsDidChange, &observer, [&](const NotificationUserInfo&) { posted.push_back("list"); });

    // A re-analysed draft, so there are working copies for the save to remove.
    ASSERT_TRUE(reviewOpens(*service));
    service->reanalyze(slug, SpeakerCountConstraint::automatic(), {});
    ASSERT_TRUE(waitUntil([&] { return !service->hasActiveTask(slug); }, 120'000));
    const auto* review = service->repairPhase(slug).as<MeetingSpeakerRepairPhase::Review>();
    ASSERT_TRUE(review && review->draft.preparedAudio);
    const fs::path working = review->draft.preparedAudio->directory;
    std::map<std::string, std::string> names;
    for (const auto& [key, name] : review->draft.namingData.mapping) {
        names[key] = key.starts_with("M_") ? "Me" : "Guest " + key;
    }
    const auto revisionBefore = revision();

    ASSERT_TRUE(saves(*service, names)) << service->phase(slug).message;
    EXPECT_EQ(readBacks, 1);
    EXPECT_EQ(revision(), revisionBefore + 1);
    EXPECT_NE(rows(*database, "SELECT COUNT(*) FROM transcript_turn WHERE meeting_id = 'M1' AND speaker LIKE 'Guest %'"),
              (Table {{"0"}}));
    EXPECT_EQ(posted, (std::vector<QString> {"weekly", "list"}));
    EXPECT_FALSE(fs::exists(working)) << "the working copies go with the save";
    EXPECT_FALSE(service->hasActiveTask(slug));
    // Only the undo step is missing.
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(SpeakerRepairService, OpeningALongMeetingsReviewCopiesNoRowOnTheGUIThread)
{
    // A meeting of 3,000 turns, each about a kilobyte in its two texts and its segment: the rows
    // are read and made into a draft on workers, and reach the review without a copy here.
    std::vector<TranscriptTurnRow> turns;
    std::vector<TranscriptSourceSegmentRow> sources;
    std::size_t rowBytes = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string words = "turn " + std::to_string(i) + " " + std::string(340, 'w');
        turns.push_back({"M3", i, i * 2.0, i % 2 ? "Alice" : "Bob", words, words});
        sources.push_back({"M3", i, i * 2.0, i * 2.0 + 1.5, words, TranscriptSourceTrack::app});
        rowBytes += 3 * words.size();
    }
    ASSERT_TRUE(database->upsert(meeting("M3", "long", "Long planning"), {}, turns, {}, sources, {}, std::nullopt));
    auto service = makeService();

    std::size_t guiBytes = 0;
    t_allocatedBytes = &guiBytes;
    service->startReview("long");
    const bool opened = waitUntil([&] { return service->repairPhase("long").is<MeetingSpeakerRepairPhase::Review>(); },
                                  60'000);
    t_allocatedBytes = nullptr;
    ASSERT_TRUE(opened);
    EXPECT_EQ(service->repairPhase("long").draft()->existingTurns.size(), 3000u);
    EXPECT_LT(guiBytes, rowBytes / 4) << "the GUI thread allocated " << guiBytes << " bytes for " << rowBytes
                                      << " bytes of rows";
}

// A request waiting for a pass still ends when its service goes first (its window closed): its
// resume must not go with the service, or the request and all that awaits it stay suspended.
TEST_F(SpeakerRepairService, ARequestWaitingForAPassEndsWhenItsServiceGoes)
{
    enum class Gone { whileThePassRuns, onceThePassHasEnded };
    for (const Gone gone : {Gone::whileThePassRuns, Gone::onceThePassHasEnded}) {
        SCOPED_TRACE(gone == Gone::whileThePassRuns ? "while the pass runs" : "once the pass has ended");
        auto service = makeService();
        auto held = std::make_unique<HeldDatabaseQueue>(database->queue());  // the pass waits on its first read
        service->retryProfileUpdate(slug);
        bool ended = false;
        auto waiting = service->retryPendingProfileRepairs().then([&] { ended = true; });
        if (gone == Gone::whileThePassRuns) {
            service.reset();
        } else {
            // Gone in the same turn of the event loop as the pass's end, before the resume it queued runs.
            QObject::connect(service.get(), &MeetingSpeakerRepairService::queuePassFinished, service.get(),
                             [&] { service.reset(); });
        }
        held.reset();
        EXPECT_TRUE(waitUntil([&] { return ended; }, 60'000));
        EXPECT_FALSE(service);
    }
}

// A save that names new people mints their persons; Undo removes their voices, which leaves the
// persons tombstones. Redo must bring the voices back all the same (under new persons, on the
// basis the user gave), and each further Undo and Redo swaps the two states again.
TEST_F(SpeakerRepairService, RedoBringsBackThePeopleTheSaveCreated)
{
    auto service = makeService();
    ASSERT_TRUE(reviewOpens(*service));
    service->reanalyze(slug, SpeakerCountConstraint::automatic(), {});
    ASSERT_TRUE(waitUntil([&] { return !service->hasActiveTask(slug); }, 120'000));
    const auto* review = service->repairPhase(slug).as<MeetingSpeakerRepairPhase::Review>();
    ASSERT_TRUE(review && review->draft.run);
    std::map<std::string, std::string> names;
    std::map<std::string, SpeakerAuthorityRecord> authorities;
    SpeakerAuthorityRecord consent;
    consent.basisType = "consent";
    consent.attestationText = "Agreed";
    consent.consentTextVersion = 1;
    for (const auto& [key, name] : review->draft.namingData.mapping) {
        names[key] = key.starts_with("M_") ? "Me" : "Guest " + key;
        if (!key.starts_with("M_")) {
            authorities[names[key]] = consent;
        }
    }
    const auto before = state()[8];
    service->requestSave(slug, names, authorities, &undo);
    ASSERT_TRUE(waitUntil([&] { return service->repairPhase(slug).is<MeetingSpeakerRepairPhase::Saved>(); }, 60'000));
    const auto saved = state()[8];
    const auto guests = [&] {
        return rows(*database, "SELECT p.name, q.basis_type, q.attestation_text FROM speaker_profile p "
                               "JOIN person q ON q.id = p.person_id AND q.deleted_at IS NULL "
                               "WHERE p.name LIKE 'Guest %' ORDER BY p.name");
    };
    const Table guestsSaved = guests();
    ASSERT_FALSE(guestsSaved.empty()) << "the save made saved voices for the new names";
    for (const auto& guest : guestsSaved) {
        EXPECT_EQ(guest.at(1), "consent");
        EXPECT_EQ(guest.at(2), "Agreed");
    }

    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        undo.undo();
        ASSERT_TRUE(waitUntil([&] { return undo.canRedo(); }, 60'000));
        EXPECT_EQ(state()[8], before);
        EXPECT_TRUE(guests().empty());
        undo.redo();
        ASSERT_TRUE(waitUntil([&] { return undo.canUndo() && !undo.canRedo(); }, 60'000));
        EXPECT_EQ(state()[8], saved);
        EXPECT_EQ(guests(), guestsSaved) << "each voice back on a live person with the basis it was given";
    }
    // Persons are never brought back to life: each Redo made new ones.
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM person WHERE deleted_at IS NOT NULL"),
              (Table {{std::to_string(2 * guestsSaved.size())}}));
}
