// Pictures of the recordings storage section and the destinations sheet under Xvfb, over a real
// meetings database, real external-volume destinations and the real sweeper.
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/app/MainApp/Tests/Offload/UI/offload_screens <folder>
#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Offload/Engine/OffloadSweeper.h"
#include "Offload/UI/DestinationFormModels.h"
#include "Offload/UI/OffloadSettingsModel.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"
#include "Support/UI/ApplicationPalette.h"

#include "SSHTestServer.h"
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

    // The forms, new, filled, with an error and in edit.
    model.showAdd(QStringLiteral("external"));
    save(view, out + "/form-external-new.png");
    auto* external = qobject_cast<ExternalVolumeFormModel*>(model.form());
    external->choose(QUrl::fromLocalFile(QString::fromStdString((media.path() / "Backup").string())));
    external->test();
    for (int i = 0; i < 100 && external->statusText().isEmpty(); ++i) QTest::qWait(50);
    save(view, out + "/form-external-filled.png");
    external->choose(QUrl::fromLocalFile(QString::fromStdString(settings.storeDir().string())));
    external->save();
    for (int i = 0; i < 100 && !destinations.errorMessage(); ++i) QTest::qWait(50);
    save(view, out + "/form-external-error.png");
    model.showList();
    model.showEdit(QString::fromStdString(destinations.summaries().front().id));
    for (int i = 0; i < 100 && model.page() != QStringLiteral("external"); ++i) QTest::qWait(50);
    save(view, out + "/form-external-edit.png");

    model.showAdd(QStringLiteral("s3"));
    save(view, out + "/form-s3-new.png");
    auto* s3 = qobject_cast<S3FormModel*>(model.form());
    s3->setField(QStringLiteral("endpoint"), QStringLiteral("127.0.0.1:1"));
    s3->setField(QStringLiteral("bucket"), QStringLiteral("meetings"));
    s3->setField(QStringLiteral("accessKeyID"), QStringLiteral("AKIAEXAMPLE"));
    s3->setField(QStringLiteral("secret"), QStringLiteral("secret"));
    s3->test();
    for (int i = 0; i < 200 && s3->testing(); ++i) QTest::qWait(50);
    save(view, out + "/form-s3-filled-failed-test.png");
    s3->save();
    for (int i = 0; i < 100 && model.page() != QStringLiteral("list"); ++i) QTest::qWait(50);
    for (const auto& summary : destinations.summaries()) {
        if (summary.type == DestinationType::s3) model.showEdit(QString::fromStdString(summary.id));
    }
    for (int i = 0; i < 100 && model.page() != QStringLiteral("s3"); ++i) QTest::qWait(50);
    save(view, out + "/form-s3-edit.png");

    model.showAdd(QStringLiteral("sftp"));
    save(view, out + "/form-sftp-new.png");
    {
        SSHTestServer server;
        auto* sftp = qobject_cast<SFTPFormModel*>(model.form());
        sftp->setField(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        sftp->setField(QStringLiteral("port"), QString::number(server.port()));
        sftp->setField(QStringLiteral("username"), QString::fromStdString(currentUser()));
        sftp->setField(QStringLiteral("authMethod"), QStringLiteral("privateKey"));
        sftp->setField(QStringLiteral("privateKeyPath"), QString::fromStdString(server.userKey().file.string()));
        sftp->setField(QStringLiteral("passphrase"), QString::fromUtf8(SSHTestServer::passphrase));
        sftp->setField(QStringLiteral("remotePath"), QString::fromStdString(server.remote().string()));
        sftp->test();
        for (int i = 0; i < 400 && sftp->testing(); ++i) QTest::qWait(50);
        save(view, out + "/form-sftp-key-note.png");
        // A destination pinned to another key meets this server: the changed-key dialog.
        SFTPConfig config = {"127.0.0.1", server.port(), currentUser(), server.remote().string(),
                             SFTPConfig::AuthMethod::privateKey, server.userKey().file.string(),
                             server.clientKey().line};
        auto addingSFTP = destinations.addSFTP("Home NAS", config, SSHTestServer::passphrase);
        (void)QCoro::waitFor(std::move(addingSFTP));
        for (const auto& summary : destinations.summaries()) {
            if (summary.type == DestinationType::sftp) model.showEdit(QString::fromStdString(summary.id));
        }
        for (int i = 0; i < 100 && model.page() != QStringLiteral("sftp"); ++i) QTest::qWait(50);
        save(view, out + "/form-sftp-edit.png");
        auto* edit = qobject_cast<SFTPFormModel*>(model.form());
        // This tool's keyring keeps nothing: the passphrase is typed again.
        edit->setField(QStringLiteral("passphrase"), QString::fromUtf8(SSHTestServer::passphrase));
        edit->test();
        for (int i = 0; i < 400 && edit->testing(); ++i) QTest::qWait(50);
        save(view, out + "/form-sftp-key-changed.png");
        edit->save();
        save(view, out + "/form-sftp-key-change-dialog.png");
        edit->keepKey();
    }
    model.showList();
    model.select(QString::fromStdString(destinations.summaries().front().id));
    model.requestDisconnect();
    save(view, out + "/sheet-disconnect-dialog.png");
    model.cancelDisconnect();
    save(view, out + "/sheet-full-selected.png");

    view.rootObject()->setProperty("showsSheet", false);
    QCoro::waitFor(sweeper.sweepNow(true));
    model.refresh();
    save(view, out + "/section-move-active.png");
    return 0;
}
