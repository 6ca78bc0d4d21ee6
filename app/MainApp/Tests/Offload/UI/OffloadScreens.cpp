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

#include "S3TestServer.h"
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
    // The S3 stand-in for the S3 form's failures, trusted through its test authority; a second
    // one whose certificate comes from an authority nobody trusts.
    TestCertificates certificates;
    TestCertificates strangers;
    S3TestServer s3Server(certificates, TALLYHOLLOW_S3_STUB);
    S3TestServer untrustedServer(strangers, TALLYHOLLOW_S3_STUB);
    OffloadDestinationStore store(*db, secrets, {certificates.ca});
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
    // Each failure the test can meet, then the last one saved anyway.
    const auto at = [](const S3TestServer& server) { return QStringLiteral("127.0.0.1:%1").arg(server.port()); };
    const struct {
        const char* name;
        QString endpoint;
        QString bucket;
        QString accessKey;
        QString secret;
    } failures[] = {
        {"refused", QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()), "meetings", S3TestServer::accessKey,
         S3TestServer::secret},
        {"name", QStringLiteral("nonexistent.invalid"), "meetings", S3TestServer::accessKey, S3TestServer::secret},
        {"certificate", at(untrustedServer), "meetings", S3TestServer::accessKey, S3TestServer::secret},
        {"secret", at(s3Server), "meetings", S3TestServer::accessKey, QStringLiteral("wrong secret")},
        {"access-key", at(s3Server), "meetings", QStringLiteral("AKIAEXAMPLE"), S3TestServer::secret},
        {"permission", at(s3Server), "forbidden", S3TestServer::accessKey, S3TestServer::secret},
    };
    for (const auto& failure : failures) {
        s3->setField(QStringLiteral("endpoint"), failure.endpoint);
        s3->setField(QStringLiteral("bucket"), failure.bucket);
        s3->setField(QStringLiteral("accessKeyID"), failure.accessKey);
        s3->setField(QStringLiteral("secret"), failure.secret);
        s3->test();
        for (int i = 0; i < 400 && s3->testing(); ++i) QTest::qWait(50);
        save(view, out + "/form-s3-failed-" + failure.name + ".png");
    }
    s3->save();
    for (int i = 0; i < 100 && model.page() != QStringLiteral("list"); ++i) QTest::qWait(50);
    for (const auto& summary : destinations.summaries()) {
        if (summary.type == DestinationType::s3) model.showEdit(QString::fromStdString(summary.id));
    }
    for (int i = 0; i < 100 && model.page() != QStringLiteral("s3"); ++i) QTest::qWait(50);
    save(view, out + "/form-s3-edit.png");
    model.showList();
    save(view, out + "/sheet-saved-after-failed-test.png");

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

        // A key the server does not accept: Trust & Save checks first and says why it stopped.
        model.showList();  // a new page: another add would keep this form
        model.showAdd(QStringLiteral("sftp"));
        auto* refusedKey = qobject_cast<SFTPFormModel*>(model.form());
        const SSHKeyPair stranger(root.path() / "stranger", "");
        refusedKey->setField(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        refusedKey->setField(QStringLiteral("port"), QString::number(server.port()));
        refusedKey->setField(QStringLiteral("username"), QString::fromStdString(currentUser()));
        refusedKey->setField(QStringLiteral("authMethod"), QStringLiteral("privateKey"));
        refusedKey->setField(QStringLiteral("privateKeyPath"), QString::fromStdString(stranger.file.string()));
        refusedKey->setField(QStringLiteral("remotePath"), QString::fromStdString(server.remote().string()));
        refusedKey->test();
        for (int i = 0; i < 400 && refusedKey->testing(); ++i) QTest::qWait(50);
        refusedKey->save();
        for (int i = 0; i < 400 && (refusedKey->testing() || refusedKey->statusText().isEmpty()); ++i) QTest::qWait(50);
        save(view, out + "/form-sftp-failed-credentials.png");
    }
    // Nothing listening: the first contact already says so.
    model.showList();
    model.showAdd(QStringLiteral("sftp"));
    auto* nobody = qobject_cast<SFTPFormModel*>(model.form());
    nobody->setField(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    nobody->setField(QStringLiteral("port"), QString::number(freeLoopbackPort()));
    nobody->setField(QStringLiteral("username"), QStringLiteral("ann"));
    nobody->setField(QStringLiteral("password"), QStringLiteral("secret"));
    nobody->test();
    for (int i = 0; i < 400 && nobody->testing(); ++i) QTest::qWait(50);
    save(view, out + "/form-sftp-failed-refused.png");
    // A folder that refuses writes, a full disk: the server's key is trusted, the check says why.
    for (const std::string fault : {"read-only", "full"}) {
        SFTPFaultServer faulty(TALLYHOLLOW_SFTP_FAULT_SERVER, fault);
        model.showList();
        model.showAdd(QStringLiteral("sftp"));
        auto* form = qobject_cast<SFTPFormModel*>(model.form());
        form->setField(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        form->setField(QStringLiteral("port"), QString::number(faulty.port()));
        form->setField(QStringLiteral("username"), QStringLiteral("ann"));
        form->setField(QStringLiteral("password"), QString::fromUtf8(SFTPFaultServer::password));
        form->setField(QStringLiteral("remotePath"), QString::fromStdString(faulty.remote().string()));
        form->test();
        for (int i = 0; i < 400 && form->testing(); ++i) QTest::qWait(50);
        form->save();
        for (int i = 0; i < 400 && (form->testing() || form->statusText().isEmpty()); ++i) QTest::qWait(50);
        save(view, out + QString::fromStdString("/form-sftp-failed-" + fault + ".png"));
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
