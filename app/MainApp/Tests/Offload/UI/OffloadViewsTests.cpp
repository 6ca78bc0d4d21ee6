// The recordings storage section and the destinations sheet, drawn by Qt Quick over the real
// settings, destinations model and sweeper; clicks go through the real controls.
#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/OffloadSweeper.h"
#include "Offload/UI/DestinationFormModels.h"
#include "Offload/UI/OffloadSettingsModel.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"

#include "EventLoopWait.h"
#include "TemporaryFolder.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_OffloadPlugin)

namespace {

namespace fs = std::filesystem;

struct OffloadViews : ::testing::Test {
    TemporaryFolder root;
    TemporaryFolder media;
    MeetingsDatabase::DatabaseKey key {4, 2};
    std::shared_ptr<MeetingsDatabase> db = MeetingsDatabase::open(root.path() / "meetings.sqlite", &key).value();
    AppSettings settings {SettingsFile::open(root.path() / "settings.json"), root.path() / "Meetings",
                          "com.tallyhollow.tests.offload-views"};
    OffloadDestinationStore store {db, OffloadDestinationStore::Secrets {
                                            [](const std::string&) { return std::optional<std::string>(); },
                                            [](const std::string&, const std::string&) { return true; },
                                            [](const std::string&) { }}};
    std::unique_ptr<DestinationsModel> destinations;
    AudioTransferQueue queue;
    std::unique_ptr<OffloadSweeper> sweeper;
    std::unique_ptr<OffloadSettingsModel> model;
    QQuickView view;

    void SetUp() override
    {
        fs::create_directories(root.path() / "Meetings");
        DestinationsModelHooks hooks;
        hooks.minimumActivity = std::chrono::milliseconds(0);
        destinations = std::make_unique<DestinationsModel>(store, settings, [] { }, hooks);
        sweeper = std::make_unique<OffloadSweeper>(
            db, settings.storeDir(), [this] { return settings.recordingsRetentionPolicy(); },
            [this] {
                const auto id = settings.offloadActiveDestinationID();
                return id ? std::optional(id->toStdString()) : std::nullopt;
            },
            [this](const std::string& id) {
                auto built = store.destination(id);
                return built ? *built : DestinationPtr();
            },
            queue);
        model = std::make_unique<OffloadSettingsModel>(settings, destinations.get(), sweeper.get());
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{QStringLiteral("offloadModel"), QVariant::fromValue<QObject*>(model.get())}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl::fromLocalFile(QStringLiteral(OFFLOAD_SCREENS_HOST)));
        ASSERT_NE(view.rootObject(), nullptr);
        view.resize(760, 620);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // By the visual tree: a repeater's rows are not its QObject children.
    static QQuickItem* search(QQuickItem* item, const QString& name)
    {
        if (item->objectName() == name) return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = search(child, name)) return found;
        }
        return nullptr;
    }
    // From the window: dialogs live in its overlay, beside the root.
    QQuickItem* find(const QString& name) { return search(view.contentItem(), name); }
    bool shown(const QString& name)
    {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
    void click(const QString& name)
    {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    }
};

}  // namespace

TEST_F(OffloadViews, TheSectionAsksForADestinationOnlyWhenRecordingsMove)
{
    EXPECT_FALSE(shown("destinationRequiredStatus"));
    EXPECT_FALSE(shown("moveStatus"));
    EXPECT_EQ(find("manageDestinationsButton")->property("text").toString(), QStringLiteral("Choose\u2026"));

    model->chooseThen(1);
    ASSERT_TRUE(waitUntil([&] { return shown("destinationRequiredStatus"); }));
    EXPECT_TRUE(shown("moveStatus"));
    EXPECT_FALSE(find("moveNowButton")->isEnabled()) << "no destination, nothing ready";

    // The keep picker writes the mode first and only that mode's number.
    (void)settings.setRecordingsKeepCount(5);
    model->chooseKeep(3);
    EXPECT_EQ(settings.recordingsKeepModeRaw(), QStringLiteral("byAge"));
    EXPECT_EQ(settings.audioRetentionDays(), 30);
    EXPECT_EQ(settings.recordingsKeepCount(), 5);
    EXPECT_EQ(find("keepPicker")->property("currentIndex").toInt(), 3);
}

TEST_F(OffloadViews, TheSheetListsDestinationsAndTheRadioChoosesTheActiveOne)
{
    view.rootObject()->setProperty("showsSheet", true);
    ASSERT_TRUE(waitUntil([&] { return shown("destinationsEmpty"); }));
    EXPECT_FALSE(find("removeDestinationButton")->isEnabled());
    EXPECT_FALSE(find("destinationMoreMenu")->isEnabled());
    fs::create_directories(media.path() / "A");
    fs::create_directories(media.path() / "B");
    ASSERT_TRUE(QCoro::waitFor(destinations->addExternalVolume("A", media.path() / "A")));
    ASSERT_TRUE(QCoro::waitFor(destinations->addExternalVolume("B", media.path() / "B")));
    ASSERT_TRUE(waitUntil([&] { return destinations->summaries().size() == 2; }));
    const QString first = QString::fromStdString(destinations->summaries()[0].id);
    const QString second = QString::fromStdString(destinations->summaries()[1].id);
    EXPECT_EQ(settings.offloadActiveDestinationID(), first) << "the first saved becomes active";
    ASSERT_TRUE(waitUntil([&] { return shown("destination-row-" + second); }));

    click("destination-radio-" + second);
    ASSERT_TRUE(waitUntil([&] { return settings.offloadActiveDestinationID() == second; }));

    // Selecting a row enables the remove action; its confirmation counts the meetings there.
    click("destination-row-" + second);
    ASSERT_TRUE(waitUntil([&] { return find("removeDestinationButton")->isEnabled(); }));
    EXPECT_TRUE(find("destinationMoreMenu")->isEnabled());
    click("removeDestinationButton");
    ASSERT_TRUE(waitUntil([&] { return shown("destinationDisconnectMessage"); }));
    EXPECT_EQ(find("destinationDisconnectMessage")->property("text").toString(),
              QStringLiteral("Recordings for 0 meetings will remain outside this computer. Reconnect the same "
                             "destination to restore access."));
    click("destinationDisconnectConfirm");
    ASSERT_TRUE(waitUntil([&] { return destinations->summaries().size() == 1; }));
    EXPECT_FALSE(settings.offloadActiveDestinationID().has_value()) << "disconnecting the active one clears it";
    EXPECT_EQ(model->selection(), QString()) << "the selection goes with the destination";
    EXPECT_FALSE(find("removeDestinationButton")->isEnabled());
}

TEST_F(OffloadViews, TheExternalVolumeFormAddsAFolderNamedAfterIt)
{
    view.rootObject()->setProperty("showsSheet", true);
    model->showAdd(QStringLiteral("external"));
    ASSERT_TRUE(waitUntil([&] { return shown("externalVolumeForm"); }));
    EXPECT_FALSE(find("destinationFormTestButton")->isEnabled());
    EXPECT_FALSE(find("destinationFormSaveButton")->isEnabled());

    fs::create_directories(media.path() / "Backup Disk");
    // The folder chooser's answer, as the dialog gives it.
    auto* form = qobject_cast<ExternalVolumeFormModel*>(model->form());
    ASSERT_NE(form, nullptr);
    form->choose(QUrl::fromLocalFile(QString::fromStdString((media.path() / "Backup Disk").string())));
    ASSERT_TRUE(waitUntil([&] { return find("destinationFormSaveButton")->isEnabled(); }));
    EXPECT_EQ(form->fields().value("namePlaceholder").toString(), QStringLiteral("Backup Disk"));

    click("destinationFormTestButton");
    ASSERT_TRUE(waitUntil([&] { return shown("destinationFormStatus"); }));
    EXPECT_EQ(form->statusText(), QStringLiteral("Connected \u00b7 read, write, delete"));
    EXPECT_TRUE(form->statusReady());

    click("destinationFormSaveButton");
    ASSERT_TRUE(waitUntil([&] { return model->page() == QStringLiteral("list"); }));
    ASSERT_EQ(destinations->summaries().size(), 1u);
    EXPECT_EQ(destinations->summaries()[0].displayName, "Backup Disk");

    // Editing without choosing another folder renames it in place.
    model->showEdit(QString::fromStdString(destinations->summaries()[0].id));
    ASSERT_TRUE(waitUntil([&] { return shown("externalVolumeForm"); }));
    auto* edit = qobject_cast<ExternalVolumeFormModel*>(model->form());
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(find("destinationFormSaveButton")->isEnabled()) << "the stored path is shown";
    edit->setField(QStringLiteral("name"), QStringLiteral("Renamed"));
    click("destinationFormSaveButton");
    ASSERT_TRUE(waitUntil([&] { return model->page() == QStringLiteral("list"); }));
    ASSERT_EQ(destinations->summaries().size(), 1u);
    EXPECT_EQ(destinations->summaries()[0].displayName, "Renamed");
}

TEST_F(OffloadViews, TheS3FormSavesOnlyWhenCompleteAndAnEditOfTheBucketAddsADestination)
{
    view.rootObject()->setProperty("showsSheet", true);
    model->showAdd(QStringLiteral("s3"));
    ASSERT_TRUE(waitUntil([&] { return shown("s3Form"); }));
    auto* form = qobject_cast<S3FormModel*>(model->form());
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(find("destinationFormSaveButton")->isEnabled());

    // Typed into the real fields.
    for (const auto& [field, text] : {std::pair {"bucket", "meetings"}, std::pair {"accessKeyID", "AKIA"},
                                      std::pair {"secret", "s3cret"}}) {
        QQuickItem* input = find(QStringLiteral("destinationField-") + QString::fromUtf8(field));
        ASSERT_NE(input, nullptr) << field;
        input->forceActiveFocus();
        for (const char* c = text; *c; ++c) QTest::keyClick(&view, *c);
    }
    EXPECT_EQ(form->values().bucket, "meetings");
    EXPECT_EQ(form->values().endpoint, "s3.amazonaws.com");
    ASSERT_TRUE(waitUntil([&] { return find("destinationFormSaveButton")->isEnabled(); }));
    click("destinationFormSaveButton");
    ASSERT_TRUE(waitUntil([&] { return model->page() == QStringLiteral("list"); }));
    ASSERT_EQ(destinations->summaries().size(), 1u);
    EXPECT_EQ(destinations->summaries()[0].displayName, "meetings") << "named after the bucket";
    const std::string id = destinations->summaries()[0].id;

    // A new region is an edit in place; a new bucket names another place.
    model->showEdit(QString::fromStdString(id));
    ASSERT_TRUE(waitUntil([&] { return shown("s3Form"); }));
    auto* edit = qobject_cast<S3FormModel*>(model->form());
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->canSave()) << "the stored secret stands in";
    edit->setField(QStringLiteral("region"), QStringLiteral("eu-west-1"));
    edit->save();
    ASSERT_TRUE(waitUntil([&] { return model->page() == QStringLiteral("list"); }));
    ASSERT_EQ(destinations->summaries().size(), 1u);
    EXPECT_EQ(store.s3Config(id).value()->config.region, "eu-west-1");

    model->showEdit(QString::fromStdString(id));
    ASSERT_TRUE(waitUntil([&] { return shown("s3Form"); }));
    edit = qobject_cast<S3FormModel*>(model->form());
    edit->setField(QStringLiteral("bucket"), QStringLiteral("archive"));
    edit->save();
    ASSERT_TRUE(waitUntil([&] { return destinations->summaries().size() == 2; }));
    EXPECT_EQ(store.s3Config(id).value()->config.bucket, "meetings") << "the edited destination stays";
}

TEST_F(OffloadViews, AFormWhoseDestinationGoesTurnsIntoTheMissingPage)
{
    view.rootObject()->setProperty("showsSheet", true);
    fs::create_directories(media.path() / "A");
    ASSERT_TRUE(QCoro::waitFor(destinations->addExternalVolume("A", media.path() / "A")));
    ASSERT_TRUE(waitUntil([&] { return destinations->summaries().size() == 1; }));
    const std::string id = destinations->summaries()[0].id;
    model->showEdit(QString::fromStdString(id));
    ASSERT_TRUE(waitUntil([&] { return shown("externalVolumeForm"); }));
    QCoro::waitFor(destinations->remove(id));
    ASSERT_TRUE(waitUntil([&] { return model->page() == QStringLiteral("missing"); }));
    click("destinationBackButton");
    ASSERT_TRUE(waitUntil([&] { return model->page() == QStringLiteral("list"); }));
}

TEST_F(OffloadViews, ATestResultIsDroppedWhenTheSettingsChangedWhileItRan)
{
    S3FormModel form(*destinations, std::nullopt, std::nullopt);
    for (const auto& [field, text] : {std::pair {"endpoint", "127.0.0.1:1"}, std::pair {"bucket", "b"},
                                      std::pair {"accessKeyID", "K"}, std::pair {"secret", "s"}}) {
        form.setField(QString::fromUtf8(field), QString::fromUtf8(text));
    }
    // Nothing listens on port 1: the test fails at once, and its failure is the result shown.
    form.test();
    ASSERT_TRUE(waitUntil([&] { return !form.testing(); }));
    ASSERT_FALSE(form.statusText().isEmpty());
    EXPECT_FALSE(form.statusReady());
    EXPECT_TRUE(form.canSave()) << "a failed test does not hold a save back";
    form.setField(QStringLiteral("name"), QStringLiteral("Renamed"));
    EXPECT_FALSE(form.statusText().isEmpty()) << "a new name keeps the result";

    form.test();
    form.setField(QStringLiteral("bucket"), QStringLiteral("other"));  // typed while it runs
    EXPECT_TRUE(form.statusText().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !form.testing(); }));
    EXPECT_TRUE(form.statusText().isEmpty()) << "the result was for the old bucket";
}
