// The People section's model over the real settings file, an encrypted meetings database and
// the real person export: the name stored as typed, the export sheet's prefill, its notice and
// its toast, the unavailable panel's texts and its way into Settings.
#include "MainWindow/Library/UI/PeopleLibraryModel.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/PersonExportService.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"
#include "UI/ToastCenter.h"
#include "UI/ToastScheduling.h"
#include "TemporaryFolder.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

struct HeldToasts final : ToastScheduling {
    std::shared_ptr<ToastScheduledWork> schedule(double, std::function<void()>) override { return nullptr; }
};
struct Silent final : ToastAnnouncing {
    void announce(const QString&) override {}
};

class PeopleLibraryModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const MeetingsDatabase::DatabaseKey key {4, 4, 4};
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        MeetingRow row;
        row.id = "m1";
        row.slug = "kickoff";
        row.title = "Kickoff";
        row.startedAt = jsonenc::Timestamp {std::chrono::seconds(100)};
        TranscriptTurnRow turn;
        turn.meetingID = row.id;
        turn.speaker = "Ada Lovelace";
        turn.rawText = turn.text = "Let's begin.";
        ASSERT_TRUE(db->upsert(row, {}, {turn}, {}, {}, {}, std::nullopt));
        settings = std::make_unique<AppSettings>(SettingsFile::open(folder / "settings.json"), folder / "store",
                                                 "com.tallyhollow.tests.people");
        exporter = std::make_unique<PersonExportService>(
            db, [this] { return folder / "Documents" / "Exports"; }, [] { return WorkspaceID::personal(); }, [] { return 30; });
        PeopleLibraryModel::Services services;
        services.settings = settings.get();
        services.storedProfileCount = [this](const WorkspaceID&) { return std::optional<std::int64_t>(stored); };
        services.openSpeakerSettings = [this] { ++settingsOpened; };
        services.personExport = exporter.get();
        services.toasts = &toasts;
        services.home = folder.path();
        model = std::make_unique<PeopleLibraryModel>(std::move(services));
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> db;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<PersonExportService> exporter;
    ToastCenter toasts {std::make_shared<HeldToasts>(), std::make_shared<Silent>()};
    std::unique_ptr<PeopleLibraryModel> model;
    std::int64_t stored = 0;
    int settingsOpened = 0;
};

TEST_F(PeopleLibraryModelTest, UnavailablePanelFollowsTheSettings)
{
    ASSERT_TRUE(settings->setSpeakerRecognitionEnabled(false));
    stored = 1234;
    model->refreshCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->storedProfileCount() == 1234; }, 30000));
    EXPECT_EQ(model->content(), QStringLiteral("off"));
    EXPECT_EQ(model->unavailableTitle(), QStringLiteral("People Aren't Recognized Across Meetings"));
    EXPECT_TRUE(model->unavailableMessage().endsWith(QStringLiteral(" 1234 saved voices are kept but no longer used.")));

    ASSERT_TRUE(settings->setSpeakerRecognitionEnabled(true));
    SpeakerRecognitionConsent consent;
    consent.acknowledgedTextVersion = 3;
    ASSERT_TRUE(settings->setSpeakerRecognitionConsent(consent));
    EXPECT_EQ(model->content(), QStringLiteral("consent"));
    EXPECT_EQ(model->unavailableTitle(), QStringLiteral("Confirm What This Collects"));
    consent.acknowledgedTextVersion = 4;
    ASSERT_TRUE(settings->setSpeakerRecognitionConsent(consent));
    EXPECT_EQ(model->content(), QStringLiteral("header")) << "no list given: the header alone";

    model->openSettings();
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(PeopleLibraryModelTest, NameIsStoredAsTypedAndTheRowFollowsTheMicrophone)
{
    for (const QString& typed : {QStringLiteral(" A"), QStringLiteral(" Ad "), QString()}) {
        model->setMicName(typed);
        EXPECT_EQ(settings->micName(), typed);
    }
    AppSettings reopened(SettingsFile::open(folder / "settings.json"), folder / "store", "com.tallyhollow.tests.people");
    EXPECT_EQ(reopened.micName(), QString()) << "an emptied name stays empty at the next start";

    ASSERT_TRUE(settings->setMicrophoneSelection(MicrophoneSelection::none()));
    EXPECT_FALSE(model->showsMicRow());
    ASSERT_TRUE(settings->setMicrophoneSelection(MicrophoneSelection::systemDefault()));
    EXPECT_TRUE(model->showsMicRow());
    ASSERT_TRUE(settings->setRecordOnly(true));
    EXPECT_FALSE(model->micRowEnabled());
}

TEST_F(PeopleLibraryModelTest, ExportSheetPrefillsNoticesAndToasts)
{
    model->beginExport();
    ASSERT_NE(model->exportSheet(), nullptr);
    EXPECT_EQ(model->exportSheet()->name(), QString()) << "nothing selected: empty";
    model->exportSheet()->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->exportSheet() == nullptr; }, 30000));

    model->selectionChanged(std::string("Ada Lovelace"));
    model->beginExport();
    EXPECT_EQ(model->exportSheet()->name(), QStringLiteral("Ada Lovelace"));
    model->exportNamed("Grace Hopper");
    auto* sheet = model->exportSheet();
    EXPECT_EQ(sheet->name(), QStringLiteral("Grace Hopper")) << "the list's command names its own person";

    sheet->setName(QStringLiteral("  Grace Hopper "));
    sheet->exportPerson();
    EXPECT_TRUE(sheet->isExporting());
    sheet->exportPerson();  // Return while it runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isExporting(); }, 30000));
    EXPECT_EQ(sheet->errorMessage(), QStringLiteral("Grace Hopper doesn't appear in any meeting, so there is nothing to export."));
    sheet->setName(QStringLiteral("  Ada Lovelace"));
    EXPECT_EQ(sheet->errorMessage(), QString()) << "editing clears the notice";

    sheet->exportPerson();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->exportSheet() == nullptr; }, 30000));
    ASSERT_EQ(toasts.pending().size(), 1U);
    EXPECT_EQ(toasts.pending().front().message, QStringLiteral("Exported to ~/Documents/Exports"));
    ASSERT_TRUE(toasts.pending().front().action.has_value());
    EXPECT_EQ(toasts.pending().front().action->title, QStringLiteral("Show in Folder"));
}

}  // namespace
