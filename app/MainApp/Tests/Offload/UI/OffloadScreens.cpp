// Pictures of the recordings storage section and the destinations sheet under Xvfb, over a real
// meetings database, real external-volume destinations and the real sweeper.
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/app/MainApp/Tests/Offload/UI/offload_screens <folder>
#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/OffloadSweeper.h"
#include "Offload/UI/OffloadSettingsModel.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"
#include "Support/UI/ApplicationPalette.h"

#include "TemporaryFolder.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_OffloadPlugin)

namespace {

namespace fs = std::filesystem;

void save(QQuickView& view, const QString& path)
{
    QTest::qWait(400);
    view.grabWindow().save(path);
    std::cout << path.toStdString() << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const ApplicationPaletteFollower paletteFollower;
    if (argc < 2) {
        std::cerr << "usage: offload_screens <folder>\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    TemporaryFolder root;
    const MeetingsDatabase::DatabaseKey key {4, 2};
    fs::create_directories(root.path() / "Meetings");
    auto db = MeetingsDatabase::open(root.path() / "meetings.sqlite", &key).value();
    AppSettings settings(SettingsFile::open(root.path() / "settings.json"), root.path() / "Meetings",
                         "com.tallyhollow.screens.offload");
    OffloadDestinationStore::Secrets secrets {[](const std::string&) { return std::optional<std::string>(); },
                                              [](const std::string&, const std::string&) { return true; },
                                              [](const std::string&) { }};
    OffloadDestinationStore store(*db, secrets);
    DestinationsModelHooks hooks;
    hooks.minimumActivity = std::chrono::milliseconds(0);
    DestinationsModel destinations(store, settings, [] { }, hooks);
    AudioTransferQueue queue;
    OffloadSweeper sweeper(
        db, settings.storeDir(), [&settings] { return settings.recordingsRetentionPolicy(); },
        [&settings] {
            const auto id = settings.offloadActiveDestinationID();
            return id ? std::optional(id->toStdString()) : std::nullopt;
        },
        [&store](const std::string& id) {
            auto built = store.destination(id);
            return built ? *built : DestinationPtr();
        },
        queue);
    OffloadSettingsModel model(settings, &destinations, &sweeper);

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setColor(QGuiApplication::palette().color(QPalette::Window));
    view.setInitialProperties({{QStringLiteral("offloadModel"), QVariant::fromValue<QObject*>(&model)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl::fromLocalFile(QStringLiteral(OFFLOAD_SCREENS_HOST)));
    if (!view.rootObject()) {
        std::cerr << "the views did not load\n";
        return 1;
    }
    view.resize(760, 620);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    save(view, out + "/section-delete-none.png");

    (void)settings.setRecordingsThenAction(RecordingsThenAction::move);
    save(view, out + "/section-move-required.png");

    view.rootObject()->setProperty("showsSheet", true);
    save(view, out + "/sheet-empty.png");

    // Outside the data folder, as a mounted volume is.
    TemporaryFolder media;
    fs::create_directories(media.path() / "Volume" / "Archive");
    fs::create_directories(media.path() / "Backup");
    auto adding = destinations.addExternalVolume("Archive", media.path() / "Volume" / "Archive");
    const bool added = QCoro::waitFor(std::move(adding));
    auto second = destinations.addExternalVolume("", media.path() / "Backup");
    const bool addedSecond = QCoro::waitFor(std::move(second));
    for (int i = 0; i < 100 && destinations.summaries().size() < 2; ++i) QTest::qWait(50);
    if (!added || !addedSecond || destinations.summaries().empty()) {
        std::cerr << "the destinations were not added: " << destinations.errorMessage().value_or("") << "\n";
        return 1;
    }
    auto probing = destinations.probe(destinations.summaries().front().id);
    QCoro::waitFor(std::move(probing));
    QTest::qWait(300);
    save(view, out + "/sheet-full.png");

    view.rootObject()->setProperty("showsSheet", false);
    QCoro::waitFor(sweeper.sweepNow(true));
    model.refresh();
    save(view, out + "/section-move-active.png");
    return 0;
}
