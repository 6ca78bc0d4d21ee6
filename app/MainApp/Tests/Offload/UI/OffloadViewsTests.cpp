// The recordings storage section and the destinations sheet, drawn by Qt Quick over the real
// settings, destinations model and sweeper; clicks go through the real controls.
#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/OffloadSweeper.h"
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
    OffloadDestinationStore store {*db, OffloadDestinationStore::Secrets {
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
    QQuickItem* find(const QString& name) { return search(view.rootObject(), name); }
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
    fs::create_directories(media.path() / "A");
    fs::create_directories(media.path() / "B");
    ASSERT_TRUE(QCoro::waitFor(destinations->addExternalVolume("A", media.path() / "A")));
    ASSERT_TRUE(QCoro::waitFor(destinations->addExternalVolume("B", media.path() / "B")));
    ASSERT_TRUE(waitUntil([&] { return destinations->summaries().size() == 2; }));
    const QString first = QString::fromStdString(destinations->summaries()[0].id);
    const QString second = QString::fromStdString(destinations->summaries()[1].id);
    EXPECT_EQ(settings.offloadActiveDestinationID(), first) << "the first saved becomes active";
    ASSERT_TRUE(waitUntil([&] { return shown("destination-row-" + second); }));

    click("destination-active-" + second);
    ASSERT_TRUE(waitUntil([&] { return settings.offloadActiveDestinationID() == second; }));

    click("destination-disconnect-" + second);
    ASSERT_TRUE(waitUntil([&] { return shown("destination-disconnect-confirm-" + second); }));
    click("destination-disconnect-confirm-" + second);
    ASSERT_TRUE(waitUntil([&] { return destinations->summaries().size() == 1; }));
    EXPECT_FALSE(settings.offloadActiveDestinationID().has_value()) << "disconnecting the active one clears it";
}
