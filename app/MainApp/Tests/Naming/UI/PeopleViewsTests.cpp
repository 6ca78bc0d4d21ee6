// The People list, its inspector, merge and forget flows and adding people from a recording,
// offscreen, over an encrypted meetings database, the workspace's real voice store and the real
// erasure service. Only the diarization engine is a stand-in that answers as an engine would.
#include "Naming/UI/KnownVoicesModel.h"
#include "Naming/UI/PeopleSectionModel.h"
#include "Naming/UI/RecognitionStatsModel.h"
#include "Naming/UI/VoiceEnrollmentModel.h"

#include "FileModes.h"
#include "PeopleTestSupport.h"

#include "Audio/AudioMixer.h"
#include "Diarization/DiarizationProvider.h"
#include "Meetings/People/PersonExportService.h"
#include "Meetings/People/SpeakerErasureService.h"
#include "Naming/RecognitionStatsLog.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/UndoManager.h"
#include "UI/ObjectCommandsModel.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "Vault/VaultKeyProvider.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <qcoro/qcorotask.h>
#include <QCoro/QCoroSignal>

using namespace peopletest;

namespace {

const WorkspaceID personalSpace = WorkspaceID::personal();

struct PeopleHeldScheduler final : ToastScheduling {
    std::shared_ptr<ToastScheduledWork> schedule(double, std::function<void()>) override { return nullptr; }
};
struct PeopleSilentAnnouncer final : ToastAnnouncing {
    void announce(const QString&) override {}
};

Embedding unit(std::size_t axis)
{
    Embedding e(8, 0.0F);
    e[axis] = 1.0F;
    return e;
}

StoredSpeaker heard(std::string name, std::size_t axis, std::int64_t uses, std::optional<std::int64_t> lastUsedUnix)
{
    StoredSpeaker speaker;
    speaker.name = std::move(name);
    speaker.embeddings = {unit(axis)};
    speaker.centroid = unit(axis);
    speaker.centroidSampleCount = 1;
    speaker.useCount = uses;
    if (lastUsedUnix) {
        speaker.lastUsed = VoiceTimestamp(std::chrono::seconds(*lastUsedUnix));
    }
    return speaker;
}

// A diarization engine stand-in: answers per file name, records the paths it was handed and
// whether they existed then.
class AnsweringDiarizer final : public DiarizationProvider {
public:
    QCoro::Task<DiarizerOutcome<void>> prepare(SpeakerCountConstraint) override { co_return DiarizerOutcome<void> {}; }
    QCoro::Task<DiarizerOutcome<DiarizationResult>> run(std::filesystem::path audioPath, SpeakerCountConstraint count,
                                                        std::string title, CancellationToken) override
    {
        runs.push_back({audioPath, count, title, std::filesystem::exists(audioPath)});
        while (hold) {  // an engine takes its time
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(10);
            co_await qCoro(&timer, &QTimer::timeout);
        }
        if (failure) {
            co_return std::unexpected(*failure);
        }
        DiarizationResult copy = answer;  // GCC 12 would move a returned member out
        co_return copy;
    }
    struct Run {
        std::filesystem::path path;
        SpeakerCountConstraint count;
        std::string title;
        bool existed = false;
    };
    std::vector<Run> runs;
    DiarizationResult answer;
    std::optional<DiarizerFailure> failure;
    bool hold = false;
};

// The real store, whose writes can be made to fail as a full disk would.
class FailingWritesStore final : public SpeakerProfileStore {
public:
    explicit FailingWritesStore(std::shared_ptr<SpeakerProfileStore> real) : m_real(std::move(real)) {}
    bool isPersistent() const override { return true; }
    std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles() override
    {
        return m_real->loadSpeakerProfiles();
    }
    std::expected<void, DatabaseError> replaceSpeakerProfiles(const std::vector<StoredSpeaker>& speakers,
                                                              const SpeakerProfileWriteContext& context) override
    {
        return m_real->replaceSpeakerProfiles(speakers, context);
    }
    std::expected<void, DatabaseError> mutateSpeakerProfiles(const SpeakerProfileWriteContext& context,
                                                             const Change& change) override
    {
        if (failWrites) {
            return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 13, "database or disk is full"});
        }
        return m_real->mutateSpeakerProfiles(context, change);
    }
    bool failWrites = false;

private:
    std::shared_ptr<SpeakerProfileStore> m_real;
};

class PeopleViews : public EncryptedDatabaseTest {
public:  // the case tables reach the fixture
    void SetUp() override
    {
        EncryptedDatabaseTest::SetUp();
        store = std::make_shared<FailingWritesStore>(std::make_shared<WorkspaceScopedProfileStore>(database, personalSpace));
        matcher = std::make_shared<SpeakerMatcher>(store, SpeakerMatcher::defaultThreshold,
                                                   SpeakerMatcher::defaultConfidenceMargin, VoicePseudonymizer::random());
        const std::vector<StoredSpeaker> voices {heard("Anna", 0, 5, now - 3 * 86'400), heard("Bob", 1, 2, now - 60),
                                                 heard("Dan", 2, 0, std::nullopt)};
        std::map<std::string, SpeakerAuthorityRecord> attested;
        for (const auto& voice : voices) {
            attested.emplace(voice.name, attestation(at(now)));
        }
        ASSERT_TRUE(people::replaceSpeakerProfiles(*database, voices, personalSpace,
                                                   SpeakerProfileWriteContext {attested, {}, {}, at(now), {}}));
        ASSERT_EQ(storedNames().size(), 3U);
        erasureService = std::make_unique<SpeakerErasureService>(database, bus);
        statsLog = std::make_shared<RecognitionStatsLog>(database);
        toasts = std::make_unique<ToastCenter>(std::make_shared<PeopleHeldScheduler>(),
                                               std::make_shared<PeopleSilentAnnouncer>());
        toasts->hostDidAppear(toasts.get(), nullptr);
        keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    void TearDown() override
    {
        window.reset();
        model.reset();
    }

    KnownVoicesInputs inputs(bool withErasure = true)
    {
        KnownVoicesInputs in;
        in.matcher = matcher;
        in.recognitionStatsLog = statsLog;
        in.workspace = personalSpace;
        in.onMutate = [this] { ++mutations; };
        if (withErasure) {
            in.erasure = SpeakerErasing::over(*erasureService);
        }
        in.onExportPerson = [this](const std::string& name) { exported.push_back(name); };
        in.toasts = toasts.get();
        in.enrollment = KnownVoicesInputs::Enrollment {[this] { return diarizer; },
                                                       RecordingStore(folder / "store", keys), {}};
        in.clock = [this] { return VoiceTimestamp(std::chrono::seconds(now)); };
        return in;
    }

    QQuickWindow* show(KnownVoicesInputs in)
    {
        model = std::make_unique<KnownVoicesModel>(std::move(in));
        model->setUndoManager(&undo);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Naming\n"
                          "ApplicationWindow { id: win; width: 1100; height: 700; visible: true\n"
                          "required property KnownVoicesModel voices\n"
                          "KnownVoicesView { anchors.fill: parent; voices: win.voices } }\n",
                          QUrl(QStringLiteral("file:///people-test.qml")));
        if (component.isError()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        window.reset(component.createWithInitialProperties({{"voices", QVariant::fromValue(model.get())}}));
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        return quick;
    }
    QQuickWindow* quick() const { return qobject_cast<QQuickWindow*>(window.get()); }
    QQuickItem* find(const QString& name) const { return window->findChild<QQuickItem*>(name); }
    QObject* findObject(const QString& name) const { return window->findChild<QObject*>(name); }
    static bool shown(const QQuickItem* item)
    {
        for (const QQuickItem* i = item; i; i = i->parentItem()) {
            if (!i->isVisible()) {
                return false;
            }
        }
        return item != nullptr;
    }
    void type(const QString& objectName, const QString& text)
    {
        auto* field = find(objectName);
        ASSERT_NE(field, nullptr) << objectName.toStdString();
        field->forceActiveFocus();
        QTest::keySequence(quick(), QKeySequence::SelectAll);
        QTest::keyClick(quick(), Qt::Key_Backspace);
        for (const QChar c : text) {
            QTest::keyClick(quick(), c.toLatin1());
        }
    }
    void click(const QString& objectName)
    {
        auto* item = find(objectName);
        ASSERT_NE(item, nullptr) << objectName.toStdString();
        ASSERT_TRUE(shown(item)) << objectName.toStdString();
        ASSERT_TRUE(item->isEnabled()) << objectName.toStdString();
        QTest::mouseClick(quick(), Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    std::vector<std::string> rowNames() const
    {
        std::vector<std::string> names;
        for (const QVariant& row : model->rows()) {
            names.push_back(row.toMap().value(QStringLiteral("name")).toString().toStdString());
        }
        return names;
    }
    std::vector<std::string> storedNames() const
    {
        std::vector<std::string> names;
        const auto saved = people::loadSpeakerProfiles(*database, personalSpace).value();
        for (const auto& speaker : saved) {
            names.push_back(speaker.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The context menu's command with this title, run as the user picks it.
    void runCommand(const QString& person, const QString& title)
    {
        ObjectCommandsModel* commands = model->commandsFor(person);
        for (int row = 0; row < commands->rowCount(); ++row) {
            if (commands->entry(row).value(QStringLiteral("title")).toString() == title) {
                commands->trigger(row);
                return;
            }
        }
        ADD_FAILURE() << "no command " << title.toStdString();
    }

    std::int64_t now = 1'700'000'000;
    std::shared_ptr<FailingWritesStore> store;
    std::shared_ptr<SpeakerMatcher> matcher;
    NotificationBus bus;
    std::unique_ptr<SpeakerErasureService> erasureService;
    std::shared_ptr<RecognitionStatsLog> statsLog;
    std::unique_ptr<ToastCenter> toasts;
    std::shared_ptr<InMemoryVaultKeyProvider> keys;
    std::shared_ptr<AnsweringDiarizer> diarizer = std::make_shared<AnsweringDiarizer>();
    UndoManager undo;
    int mutations = 0;
    std::vector<std::string> exported;
    std::unique_ptr<KnownVoicesModel> model;
    QQmlEngine engine;
    std::unique_ptr<QObject> window;
};

}  // namespace

TEST_F(PeopleViews, TheFilterNarrowsRowsWhileTheTotalAndTheInspectorKeepEveryone)
{
    ASSERT_TRUE(show(inputs()));
    EXPECT_EQ(rowNames(), (std::vector<std::string> {"Bob", "Anna", "Dan"}));  // newest first, never heard last
    EXPECT_EQ(find(QStringLiteral("people-total"))->property("text").toString(), QStringLiteral("3 total"));
    EXPECT_EQ(model->rows()[2].toMap().value(QStringLiteral("lastHeard")).toString(), QStringLiteral("Never"));

    type(QStringLiteral("people-filter"), QStringLiteral("an"));
    EXPECT_EQ(rowNames(), (std::vector<std::string> {"Anna", "Dan"}));
    EXPECT_EQ(find(QStringLiteral("people-total"))->property("text").toString(), QStringLiteral("3 total"));

    model->select(QStringLiteral("Anna"));  // as a click on the row does
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown(find(QStringLiteral("people-name-field"))); }, 30'000));
    EXPECT_EQ(find(QStringLiteral("people-facts-uses"))->property("text").toString(), QStringLiteral("5"));

    // Hidden by the filter, still inspected; "Merge Into…" still offered with two or more people.
    type(QStringLiteral("people-filter"), QStringLiteral("zz"));
    EXPECT_TRUE(rowNames().empty());
    EXPECT_TRUE(model->inspectorPresented());
    EXPECT_TRUE(model->commandsFor(QStringLiteral("Anna"))->entry(0).value(QStringLiteral("commandEnabled")).toBool());

    model->closeInspector();
    EXPECT_EQ(model->selection(), QString());
    EXPECT_FALSE(model->inspectorPresented());
}

TEST_F(PeopleViews, MergeSheetOffersEveryoneElseAndSelectsTheSurvivor)
{
    ASSERT_TRUE(show(inputs()));
    type(QStringLiteral("people-filter"), QStringLiteral("b"));  // hides Anna and Dan
    runCommand(QStringLiteral("Bob"), QStringLiteral("Merge Into\u2026"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown(find(QStringLiteral("people-merge-sheet"))); }, 30'000));
    EXPECT_EQ(find(QStringLiteral("people-merge-title"))->property("text").toString(), QStringLiteral("Merge Bob into\u2026"));
    EXPECT_EQ(model->mergeCandidates(), (QStringList {QStringLiteral("Anna"), QStringLiteral("Dan")}));
    EXPECT_FALSE(find(QStringLiteral("people-merge-confirm"))->isEnabled());
    QTest::keyClick(quick(), Qt::Key_Return);  // nothing chosen: Return does nothing
    EXPECT_EQ(model->modalKind(), QStringLiteral("merge"));

    model->setMergeDestination(QStringLiteral("Anna"));
    click(QStringLiteral("people-merge-confirm"));
    EXPECT_EQ(model->modalKind(), QString());
    EXPECT_EQ(storedNames(), (std::vector<std::string> {"Anna", "Dan"}));
    const auto anna = people::loadSpeakerProfiles(*database, personalSpace).value();
    const auto merged = std::find_if(anna.begin(), anna.end(), [](const auto& s) { return s.name == "Anna"; });
    EXPECT_EQ(merged->embeddings.size(), 2U);  // Bob's sample came along
    EXPECT_EQ(model->selection(), QStringLiteral("Anna"));
    EXPECT_EQ(mutations, 1);

    // With one person left in a list of one, the command says why it is off.
    model->mergeInto(QStringLiteral("Dan"));  // the inspector's merge opens with the destination chosen
    EXPECT_EQ(model->mergeDestination(), QStringLiteral("Dan"));
    model->cancelModal();
}

TEST_F(PeopleViews, ForgetConfirmationTurnsIntoThePlanAndForgetsThroughTheService)
{
    auto m1 = meeting("M1", "m1");
    m1.protocolMD = "Anna presented.";
    add(m1, {turn("M1", 0, "Anna", "Hello"), turn("M1", 1, "Bob", "Hi")});
    ASSERT_TRUE(show(inputs()));
    model->select(QStringLiteral("Anna"));
    click(QStringLiteral("people-delete-voice"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown(find(QStringLiteral("people-forget-message"))); }, 30'000));
    EXPECT_EQ(model->forgetTitle(), QStringLiteral("Forget Anna?"));
    EXPECT_EQ(find(QStringLiteral("people-forget-confirm"))->property("text").toString(), QStringLiteral("Forget"));
    const QString planText = QStringLiteral(
        "Their saved voice and every stored voice sample are deleted. In 1 meeting(s) their name becomes "
        "\u201cSpeaker 1\u201d; the words they spoke stay. Generated summaries are marked out of date and may still "
        "mention them by name. This cannot be undone.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("people-forget-message"))->property("text") == planText; }, 30'000));

    click(QStringLiteral("people-forget-confirm"));
    EXPECT_EQ(model->selection(), QString());  // the inspector closes with the forgotten person
    ASSERT_TRUE(QTest::qWaitFor([this] { return mutations == 1; }, 30'000));
    EXPECT_EQ(storedNames(), (std::vector<std::string> {"Bob", "Dan"}));
    EXPECT_EQ(rowNames(), (std::vector<std::string> {"Bob", "Dan"}));
    EXPECT_EQ(query("SELECT speaker FROM transcript_turn WHERE meeting_id = 'M1' ORDER BY idx"),
              (Table {{"Speaker 1"}, {"Bob"}}));
}

TEST_F(PeopleViews, WithoutTheErasureServiceOnlyTheSavedVoiceIsDeleted)
{
    add(meeting("M1", "m1"), {turn("M1", 0, "Anna", "Hello")});
    ASSERT_TRUE(show(inputs(false)));
    runCommand(QStringLiteral("Anna"), QStringLiteral("Forget Person"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown(find(QStringLiteral("people-forget-message"))); }, 30'000));
    EXPECT_EQ(model->forgetTitle(), QStringLiteral("Delete saved voice?"));
    EXPECT_EQ(model->forgetButton(), QStringLiteral("Delete"));
    EXPECT_EQ(model->forgetMessage(), QStringLiteral("Anna will be removed. This cannot be undone."));
    click(QStringLiteral("people-forget-confirm"));
    EXPECT_EQ(storedNames(), (std::vector<std::string> {"Bob", "Dan"}));
    EXPECT_EQ(mutations, 1);
    EXPECT_EQ(query("SELECT speaker FROM transcript_turn WHERE meeting_id = 'M1'"), (Table {{"Anna"}}));
}

TEST_F(PeopleViews, ALatePlanForAnotherPersonIsDropped)
{
    add(meeting("M1", "m1"), {turn("M1", 0, "Anna", "Hello")});
    // The real service, with Anna's answer held back until the test lets it go.
    bool releaseAnna = false;
    int annaAnswers = 0;
    auto in = inputs();
    SpeakerErasing real = SpeakerErasing::over(*erasureService);
    in.erasure->plan = [&, real](std::string name, WorkspaceID workspace) -> QCoro::Task<std::optional<SpeakerErasurePlan>> {
        return [](SpeakerErasing real, std::string name, WorkspaceID workspace, bool* release,
                  int* answers) -> QCoro::Task<std::optional<SpeakerErasurePlan>> {
            auto planning = real.plan(name, workspace);
            auto plan = co_await std::move(planning);
            if (name == "Anna") {
                while (!*release) {
                    QTimer timer;
                    timer.setSingleShot(true);
                    timer.start(10);
                    co_await qCoro(&timer, &QTimer::timeout);
                }
                ++*answers;
            }
            co_return plan;
        }(real, std::move(name), std::move(workspace), &releaseAnna, &annaAnswers);
    };
    ASSERT_TRUE(show(std::move(in)));

    model->beginForget(QStringLiteral("Anna"));
    model->cancelModal();
    model->beginForget(QStringLiteral("Bob"));
    const QString bobPlan = QStringLiteral("Their saved voice and every stored voice sample are deleted. This cannot be undone.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->forgetMessage() == bobPlan; }, 30'000));
    releaseAnna = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return annaAnswers == 1; }, 30'000));
    QTest::qWait(50);
    EXPECT_EQ(model->forgetMessage(), bobPlan);
    ASSERT_TRUE(model->erasurePlan());
    EXPECT_EQ(model->erasurePlan()->name, "Bob");

    // A workspace change closes the alert; nothing arrives for it afterwards.
    model->setWorkspace(WorkspaceID {"work"});
    EXPECT_EQ(model->modalKind(), QString());
    EXPECT_FALSE(model->erasurePlan());
}

TEST_F(PeopleViews, RenamingInTheInspectorUndoesAndRedoes)
{
    ASSERT_TRUE(show(inputs()));
    model->select(QStringLiteral("Anna"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown(find(QStringLiteral("people-name-field"))); }, 30'000));
    type(QStringLiteral("people-name-field"), QStringLiteral(" Annie "));
    QTest::keyClick(quick(), Qt::Key_Return);
    EXPECT_EQ(storedNames(), (std::vector<std::string> {"Annie", "Bob", "Dan"}));
    EXPECT_EQ(model->selection(), QStringLiteral("Annie"));
    EXPECT_EQ(find(QStringLiteral("people-name-field"))->property("text").toString(), QStringLiteral("Annie"));
    EXPECT_EQ(mutations, 1);  // one rename, not a second one when the name changed under the field
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Rename Person"));

    undo.undo();
    EXPECT_EQ(storedNames(), (std::vector<std::string> {"Anna", "Bob", "Dan"}));
    EXPECT_EQ(model->selection(), QStringLiteral("Anna"));
    EXPECT_TRUE(undo.canRedo());
    undo.redo();
    EXPECT_EQ(storedNames(), (std::vector<std::string> {"Annie", "Bob", "Dan"}));
    EXPECT_EQ(model->selection(), QStringLiteral("Annie"));
    EXPECT_TRUE(undo.canUndo());
}

TEST_F(PeopleViews, AnotherPersonsNameIsTakenAndOffersTheMerge)
{
    ASSERT_TRUE(show(inputs()));
    model->select(QStringLiteral("Anna"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown(find(QStringLiteral("people-name-field"))); }, 30'000));
    type(QStringLiteral("people-name-field"), QStringLiteral("Bob"));
    ASSERT_TRUE(shown(find(QStringLiteral("people-name-taken"))));
    EXPECT_EQ(find(QStringLiteral("people-name-taken"))->property("text").toString(), QStringLiteral("Bob is already in People."));
    EXPECT_EQ(find(QStringLiteral("people-name-footer"))->property("text").toString(),
              QStringLiteral("The name is not saved while another person has it. Merging keeps both people's voices."));
    QTest::keyClick(quick(), Qt::Key_Return);  // leaving sends nothing; the field keeps the text
    EXPECT_EQ(storedNames(), (std::vector<std::string> {"Anna", "Bob", "Dan"}));
    EXPECT_EQ(find(QStringLiteral("people-name-field"))->property("text").toString(), QStringLiteral("Bob"));

    click(QStringLiteral("people-merge-into-existing"));
    EXPECT_EQ(model->modalKind(), QStringLiteral("merge"));
    EXPECT_EQ(model->mergeTitle(), QStringLiteral("Merge Anna into\u2026"));
    EXPECT_EQ(model->mergeDestination(), QStringLiteral("Bob"));

    // Clearing the field restores the name and renames nobody.
    model->cancelModal();
    type(QStringLiteral("people-name-field"), QString());
    QTest::keyClick(quick(), Qt::Key_Return);
    EXPECT_EQ(find(QStringLiteral("people-name-field"))->property("text").toString(), QStringLiteral("Anna"));
    EXPECT_EQ(mutations, 0);
}

TEST_F(PeopleViews, SelectingAnotherPersonAppliesTheNameTypedForThePreviousOne)
{
    ASSERT_TRUE(show(inputs()));
    model->select(QStringLiteral("Anna"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown(find(QStringLiteral("people-name-field"))); }, 30'000));
    auto* field = find(QStringLiteral("people-name-field"));
    type(QStringLiteral("people-name-field"), QStringLiteral("Annika"));
    model->select(QStringLiteral("Dan"));  // the field still has focus: nothing was left yet
    EXPECT_EQ(storedNames(), (std::vector<std::string> {"Annika", "Bob", "Dan"}));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Dan"));
}

// --- Adding people from a recording -----------------------------------------------------------------

class PeopleEnrollment : public PeopleViews {
public:
    void SetUp() override
    {
        PeopleViews::SetUp();
        freshDiarizer();
        plain = folder / "interview.wav";
        ASSERT_TRUE(AudioMixer::saveWAV(std::vector<float>(16000, 0.1F), 16000, plain));
    }
    VoiceEnrollmentModel* open()
    {
        if (!model) {
            model = std::make_unique<KnownVoicesModel>(inputs());
        }
        model->openEnrollment();
        return model->enrollment();
    }
    void freshDiarizer()
    {
        diarizer = std::make_shared<AnsweringDiarizer>();
        diarizer->answer.segments = {{0.5, 2.0, "S1"}, {2.5, 4.0, "S2"}, {4.0, 5.0, "S1"}};
        diarizer->answer.speakingTimes = {{"S1", 2.5}, {"S2", 1.5}};
        diarizer->answer.embeddings = std::map<std::string, std::vector<float>> {{"S1", unit(0)}, {"S2", unit(5)}};
    }
    static SpeakerNamingResult confirm(std::map<std::string, std::string> mapping, std::vector<std::string> attested)
    {
        SpeakerNamingConfirmation confirmation {std::move(mapping), {}};
        for (const auto& name : attested) {
            confirmation.attestations.emplace(name, attestation(at(1'700'000'000)));
        }
        return SpeakerNamingResult::confirmed(std::move(confirmation));
    }
    std::filesystem::path plain;
};

TEST_F(PeopleEnrollment, APlainFileIsDiarizedInPlaceAndNamedVoicesAreSaved)
{
    VoiceEnrollmentModel* sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->stage(), VoiceEnrollmentModel::Stage::PickFile);
    diarizer->hold = true;
    sheet->chooseFile(QUrl::fromLocalFile(QString::fromStdString(plain.string())));
    EXPECT_EQ(sheet->stage(), VoiceEnrollmentModel::Stage::Diarizing);
    EXPECT_EQ(sheet->diarizingTitle(), QStringLiteral("Identifying speakers in interview.wav\u2026"));
    EXPECT_EQ(sheet->elapsedText(), QStringLiteral("0 s elapsed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->elapsedText() != QStringLiteral("0 s elapsed"); }, 30'000));
    diarizer->hold = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->stage() == VoiceEnrollmentModel::Stage::Naming; }, 30'000));
    ASSERT_EQ(diarizer->runs.size(), 1U);
    EXPECT_EQ(diarizer->runs[0].path, plain);
    EXPECT_EQ(diarizer->runs[0].count, SpeakerCountConstraint::automatic());
    EXPECT_EQ(diarizer->runs[0].title, "interview.wav");
    EXPECT_EQ(sheet->foundCaption(), QStringLiteral("Found 2 speakers in interview.wav"));
    const auto& payload = *sheet->currentStage().payload;
    // S1 sounds like Anna; S2 like nobody saved.
    EXPECT_EQ(payload.namingData.mapping, (std::map<std::string, std::string> {{"S1", "Anna"}, {"S2", "S2"}}));
    EXPECT_EQ(payload.namingData.audioPath, plain);
    EXPECT_EQ(payload.knownNames, (std::vector<std::string> {"Bob", "Anna", "Dan"}));

    // A pseudonym is neither saved nor reported; a new person only with an attestation.
    sheet->complete(confirm({{"S1", "Anna"}, {"S2", "Speaker 2"}}, {"Anna"}));
    EXPECT_EQ(model->enrollment(), nullptr);
    EXPECT_EQ(toasts->message(), QStringLiteral("Anna added to People"));
    const auto saved = people::loadSpeakerProfiles(*database, personalSpace).value();
    const auto anna = std::find_if(saved.begin(), saved.end(), [](const auto& s) { return s.name == "Anna"; });
    ASSERT_NE(anna, saved.end());
    EXPECT_EQ(anna->confirmations.size(), 1U);
    EXPECT_EQ(storedNames(), (std::vector<std::string> {"Anna", "Bob", "Dan"}));
}

TEST_F(PeopleEnrollment, ASealedRecordingsScratchCopyIsGoneBeforeNaming)
{
    RecordingStore audioStore(folder / "store", keys);
    const auto landed = audioStore.ingest({{ArtifactKind::mix, plain, true}}, "20240101-0900");
    ASSERT_EQ(landed.files.size(), 1U);
    const std::filesystem::path sealed = folder / "store" / landed.files[0].relPath;
    ASSERT_TRUE(RecordingStore::looksSealed(sealed));

    VoiceEnrollmentModel* sheet = open();
    sheet->startDiarization(sealed, SpeakerCountConstraint::automatic());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->stage() == VoiceEnrollmentModel::Stage::Naming; }, 10'000));
    ASSERT_EQ(diarizer->runs.size(), 1U);
    EXPECT_NE(diarizer->runs[0].path, sealed);
    EXPECT_TRUE(diarizer->runs[0].existed);
    EXPECT_FALSE(std::filesystem::exists(diarizer->runs[0].path));  // deleted before the dialog shows
    EXPECT_EQ(sheet->currentStage().payload->namingData.audioPath, sealed);
    EXPECT_EQ(sheet->currentStage().payload->url, sealed);
}

TEST_F(PeopleEnrollment, FailuresEndInTheErrorStage)
{
    struct Case {
        const char* what;
        std::function<void(PeopleEnrollment&)> arrange;
        std::function<void(VoiceEnrollmentModel&)> act;
        QString message;
    };
    const Case cases[] = {
        {"no segments", [](PeopleEnrollment& t) { t.diarizer->answer.segments.clear(); }, {},
         QStringLiteral("No speakers detected in this recording.")},
        {"engine failure",
         [](PeopleEnrollment& t) { t.diarizer->failure = DiarizerFailure {DiarizationError::speakerCountMismatch(3, 2)}; },
         {}, QStringLiteral("Couldn't find exactly 3 speakers. Found 2. Try again or use Automatic.")},
        {"no embeddings", [](PeopleEnrollment& t) { t.diarizer->answer.embeddings.reset(); },
         [](VoiceEnrollmentModel& sheet) { sheet.complete(confirm({{"S1", "Carla"}}, {"Carla"})); },
         QStringLiteral("Couldn't identify speakers to save. Try again.")},
        {"voice write refused", [](PeopleEnrollment& t) { t.store->failWrites = true; },
         [](VoiceEnrollmentModel& sheet) { sheet.complete(confirm({{"S1", "Anna"}, {"S2", "Carla"}}, {"Carla"})); },
         QStringLiteral("Couldn't save the voices. Try again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDiarizer();
        store->failWrites = false;
        c.arrange(*this);
        VoiceEnrollmentModel* sheet = open();
        sheet->chooseFile(QUrl::fromLocalFile(QString::fromStdString(plain.string())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->stage() != VoiceEnrollmentModel::Stage::Diarizing; }, 30'000));
        if (c.act) {
            ASSERT_EQ(sheet->stage(), VoiceEnrollmentModel::Stage::Naming);
            c.act(*sheet);
        }
        EXPECT_EQ(sheet->stage(), VoiceEnrollmentModel::Stage::Error);
        EXPECT_EQ(sheet->errorMessage(), c.message);
        EXPECT_EQ(toasts->message(), QString());  // nobody reported as added
        EXPECT_EQ(storedNames(), (std::vector<std::string> {"Anna", "Bob", "Dan"}));
        sheet->tryAgain();
        EXPECT_EQ(sheet->stage(), VoiceEnrollmentModel::Stage::PickFile);
        model.reset();
    }
}

TEST_F(PeopleEnrollment, ReanalysisRunsAgainAndSkippingCloses)
{
    VoiceEnrollmentModel* sheet = open();
    sheet->chooseFile(QUrl::fromLocalFile(QString::fromStdString(plain.string())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->stage() == VoiceEnrollmentModel::Stage::Naming; }, 30'000));
    const auto first = sheet->currentStage().payload;

    SpeakerNamingResult cancel;
    cancel.kind = SpeakerNamingResult::Kind::cancelReanalysis;
    sheet->complete(cancel);
    EXPECT_EQ(sheet->currentStage().payload, first);

    SpeakerNamingResult again;
    again.kind = SpeakerNamingResult::Kind::reanalyze;
    again.speakerCount = SpeakerCountConstraint::exactTotal(3);
    again.draftMapping = {{"S1", "Typed"}};
    diarizer->hold = true;
    sheet->complete(again);
    EXPECT_EQ(sheet->stage(), VoiceEnrollmentModel::Stage::Diarizing) << sheet->errorMessage().toStdString();
    diarizer->hold = false;
    EXPECT_EQ(sheet->elapsed(), 0.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->stage() == VoiceEnrollmentModel::Stage::Naming; }, 30'000)) << sheet->errorMessage().toStdString();
    ASSERT_EQ(diarizer->runs.size(), 2U);
    EXPECT_EQ(diarizer->runs[1].count, SpeakerCountConstraint::exactTotal(3));
    EXPECT_EQ(sheet->currentStage().payload->namingData.mapping.at("S1"), "Anna");  // fresh proposals

    sheet->complete(SpeakerNamingResult::skipped());
    EXPECT_EQ(model->enrollment(), nullptr);
    EXPECT_EQ(storedNames(), (std::vector<std::string> {"Anna", "Bob", "Dan"}));
}

TEST_F(PeopleEnrollment, BrowsingCreatesTheRecordingsFolder)
{
    VoiceEnrollmentModel* sheet = open();
    const UmaskGuard permissive(022);
    const QUrl folderUrl = sheet->recordingsFolder();
    EXPECT_TRUE(std::filesystem::is_directory(folder / "store" / "recordings"));
    EXPECT_EQ(permissionBits(folder / "store" / "recordings"), 0700U) << "owner-only whatever the umask";
    EXPECT_EQ(folderUrl.toLocalFile().toStdString(), (folder / "store" / "recordings").string());
    sheet->chooseFile(QUrl());  // the panel was cancelled
    EXPECT_EQ(sheet->stage(), VoiceEnrollmentModel::Stage::PickFile);
    EXPECT_TRUE(diarizer->runs.empty());
}

// --- The main window's People entry ---------------------------------------------------------------

TEST_F(PeopleViews, ThePeopleEntryFollowsRecognitionAndTheWorkspaceAndExportsAPerson)
{
    bool inForce = false;
    WorkspaceID active = personalSpace;
    PersonExportService exporter(
        database, [this] { return folder / "exports"; }, [&] { return active; }, [] { return 30; });
    QPointer<PersonExportService> held(&exporter);
    PeopleSectionModel::Services services;
    services.recognitionInForce = [&] { return inForce; };
    services.activeWorkspace = [&] { return active; };
    services.makeMatcher = [this](const WorkspaceID& workspace) {
        return std::make_shared<SpeakerMatcher>(std::make_shared<WorkspaceScopedProfileStore>(database, workspace),
                                                0.4F, 0.1F, VoicePseudonymizer::random());
    };
    services.exportPerson = [held](std::string name) -> QCoro::Task<std::expected<std::filesystem::path, QString>> {
        return [](QPointer<PersonExportService> exporter,
                  std::string name) -> QCoro::Task<std::expected<std::filesystem::path, QString>> {
            auto exporting = exporter->exportPerson(std::move(name));
            const auto written = co_await std::move(exporting);
            if (!written) {
                co_return std::unexpected(exporter->lastError());
            }
            co_return *written;
        }(held, std::move(name));
    };
    services.home = folder.path();
    services.toasts = toasts.get();
    PeopleSectionModel section(std::move(services));
    EXPECT_EQ(section.voices(), nullptr);  // the placeholder while recognition is not in force

    inForce = true;
    section.refresh();
    ASSERT_NE(section.voices(), nullptr);
    EXPECT_EQ(section.voices()->speakers().size(), 3U);

    ObjectCommandsModel* commands = section.voices()->commandsFor(QStringLiteral("Anna"));
    int exportRow = -1;
    for (int row = 0; row < commands->rowCount(); ++row) {
        if (commands->entry(row).value(QStringLiteral("title")).toString() == QStringLiteral("Export Person Data\u2026")) {
            exportRow = row;
        }
    }
    ASSERT_GE(exportRow, 0);
    commands->trigger(exportRow);
    ASSERT_TRUE(QTest::qWaitFor([this] { return toasts->hasCurrent(); }, 10'000));
    EXPECT_TRUE(toasts->message().startsWith(QStringLiteral("Exported to "))) << toasts->message().toStdString();
    EXPECT_EQ(toasts->actionTitle(), QStringLiteral("Show in Folder"));
    EXPECT_FALSE(std::filesystem::is_empty(folder / "exports"));

    active = WorkspaceID {"work"};  // nobody saved there
    section.refresh();
    ASSERT_NE(section.voices(), nullptr);
    EXPECT_TRUE(section.voices()->speakers().empty());
    inForce = false;
    section.refresh();
    EXPECT_EQ(section.voices(), nullptr);
}
