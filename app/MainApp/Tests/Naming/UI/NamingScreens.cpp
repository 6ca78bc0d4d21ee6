// Pictures of the speaker naming dialog in its states and of the attestation sheet, light and
// dark, for looking at:
//   xvfb-run -a naming_screens <folder>
// Built with the tests, not run by them.
#include "Naming/UI/SpeakerNamingDialogModel.h"
#include "ScreensPalette.h"
#include "Support/UI/ApplicationPalette.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_NamingPlugin)

namespace {

void settle(QQuickWindow& window)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 400) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    window.requestUpdate();
    QTest::qWait(100);
}

SpeakerNamingDialogInputs weekly()
{
    SpeakerNamingDialogInputs in;
    in.data.jobID = QUuid::createUuid();
    in.data.revision = QUuid::createUuid();
    in.data.meetingTitle = "Weekly product sync";
    in.data.mapping = {{"S1", "S1"}, {"S2", "Ana Ruiz"}, {"S3", "S3"}};
    in.data.speakingTimes = {{"S1", 1265}, {"S2", 402}, {"S3", 38}};
    in.data.embeddings = {{"S1", {1, 0, 0}}, {"S2", {0, 1, 0}}, {"S3", {1, 0, 0.01F}}};
    in.data.segments = {{0, 4, "S1"}, {5, 9, "S2"}, {10, 14, "S3"}, {15, 19, "S1"}, {20, 24, "S2"}};
    in.data.audioPath = "/nonexistent/weekly.wav";
    in.knownSpeakerNames = {"Ana Ruiz", "Ben Ito", "Cora Diaz", "Dev Patel", "Eli Moss", "Fay Wong",
                            "Gus Lind", "Hana Sato", "Ivo Kral", "Jo Park", "Kim Berg", "Lea Roth"};
    in.supportsReanalysis = true;
    in.profilesActive = true;
    return in;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const ApplicationPaletteFollower paletteFollower;
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);

    SpeakerNamingDialogModel::Presenter presenter;
    presenter.onComplete = [](SpeakerNamingResult) {};
    SpeakerNamingDialogModel dialog(weekly(), presenter);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Naming\n"
                      "ApplicationWindow { id: win; width: 720; height: 760; visible: true\n"
                      "  required property SpeakerNamingDialogModel dialog\n"
                      "  SpeakerNamingDialog { anchors.fill: parent; dialog: win.dialog }\n"
                      "}\n",
                      QUrl(QStringLiteral("file:///naming-screens.qml")));
    std::unique_ptr<QObject> created(component.createWithInitialProperties({{"dialog", QVariant::fromValue(&dialog)}}));
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    if (!window) {
        std::cerr << component.errorString().toStdString() << "\n";
        return 1;
    }
    if (!QTest::qWaitForWindowExposed(window)) {
        return 1;
    }
    const auto shoot = [&](const QString& name) {
        settle(*window);
        window->grabWindow().save(out + "/" + name + ".png");
        std::cout << (out + "/" + name + ".png").toStdString() << "\n";
    };
    const auto present = [&](SpeakerNamingDialogInputs in) {
        in.data.revision = QUuid::createUuid();
        dialog.setInputs(std::move(in));
    };

    const QPalette dark = darkScreensPalette();
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        QGuiApplication::setPalette(theme == QLatin1String("dark") ? dark : QPalette());

        present(weekly());
        dialog.setName(0, QStringLiteral("Zoe"));
        shoot("naming-dialog-" + theme);

        dialog.setKnownExpanded(2, true);
        dialog.showReanalysis();
        dialog.setExactCount(true);
        shoot("naming-reanalysis-" + theme);

        auto analysing = weekly();
        analysing.data.analysisState = SpeakerAnalysisState::analyzing(SpeakerAnalysisStage::analyzingVoices);
        present(analysing);
        shoot("naming-analysing-" + theme);

        auto failed = weekly();
        failed.data.analysisState = SpeakerAnalysisState::failed("The recording could not be read.");
        failed.saveError = "Couldn't save the speaker names. Try again.";
        failed.profilesActive = false;
        present(failed);
        shoot("naming-failures-" + theme);

        auto review = weekly();
        review.reviewContext = SpeakerReviewContext::completedMeeting(false, true);
        review.supportsReanalysis = false;
        review.data.analysisState = SpeakerAnalysisState::succeeded(2);
        present(review);
        shoot("naming-finished-meeting-" + theme);

        present(weekly());
        dialog.setName(0, QStringLiteral("Zoe"));
        dialog.setName(2, QStringLiteral("Yuri"));
        dialog.differentSpeakers(0);
        dialog.save();
        shoot("naming-attestation-" + theme);
        dialog.cancelAttestation();
    }
    return 0;
}
