// Pictures of the Settings window under Xvfb, light and dark: every tab, the three
// acknowledgement sheets and a ringed setting.
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/app/MainApp/Tests/Settings/Window/settings_screens <folder>
#include "ScreensPalette.h"
#include "SettingsSceneFixture.h"

#include "Settings/Window/ThirdPartyLicensesPresentation.h"
#include "Support/UI/ApplicationPalette.h"
#include "Updates/UpdateController.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QTest>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)

namespace {

void save(QQuickWindow* window, const QString& path)
{
    QTest::qWait(150);
    window->grabWindow().save(path);
}

void shootAll(const QString& folder, const QString& scheme)
{
    StageTimingEvent transcribing;
    transcribing.stage = StageKind::transcribing;
    transcribing.engine = "ParakeetEngine";
    transcribing.wallClockSeconds = 42;
    transcribing.audioSeconds = 840;
    StageTimingEvent diarizing = transcribing;
    diarizing.stage = StageKind::diarizing;
    diarizing.engine = "BrookDiarizer";
    diarizing.diarizerMode = "offline";
    diarizing.wallClockSeconds = 125.7;

    SettingsSceneFixture fixture(nlohmann::json {
        {"ignoredBundleIDs", SettingsFolder::tagged("strings", nlohmann::json::array({"us.zoom.Zoom", "com.example.Gone"}))},
    });
    fixture.timings = {transcribing, diarizing};
    fixture.savedVoices = 3;
    fixture.modelStates["gemma4:e2b-it-qat"] = LlamaModelState::downloading(0.42);
    // The update row as a build with a checker shows it, offering a newer version.
    UpdateComposition::Inputs update;
    update.environment = {{"TALLYHOLLOW_DEBUG_UPDATE_STATE", "available"}};
    update.appVersion = "0.1.0";
    const auto updates = UpdateComposition::make(std::move(update));
    fixture.updates = updates.get();
    if (!fixture.show()) {
        std::cerr << "the settings window did not load\n";
        return;
    }
    for (const QVariant& tab : fixture.scene()->window()->tabs()) {
        const QString id = tab.toMap().value(QStringLiteral("id")).toString();
        (void)fixture.showTab(id);
        save(fixture.window(), folder + "/" + scheme + "-tab-" + id + ".png");
    }
    (void)fixture.showTab(QStringLiteral("audio"));
    fixture.navigator().open({SettingsTab::general, SettingsAnchor::batteryRule});
    save(fixture.window(), folder + "/" + scheme + "-ring-batteryRule.png");
    fixture.navigator().open({SettingsTab::general, SettingsAnchor::updates});
    save(fixture.window(), folder + "/" + scheme + "-ring-updates.png");
    fixture.navigator().open({SettingsTab::diarization, SettingsAnchor::diarizeMicTrack});
    save(fixture.window(), folder + "/" + scheme + "-ring-diarizeMicTrack.png");
    fixture.navigator().open({SettingsTab::protocolTab, SettingsAnchor::summaryProvider});
    save(fixture.window(), folder + "/" + scheme + "-ring-summaryProvider.png");

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    for (const char* sheet : {"CallDetectionAckSheet", "RecordingResponsibilitySheet", "SpeakerRecognitionConsentSheet"}) {
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Settings\n"
                                     "ApplicationWindow { visible: true; width: 460; height: content.implicitHeight\n  ")
                              + sheet + " { id: content; width: parent.width } }\n",
                          QUrl(QStringLiteral("file:///sheet.qml")));
        std::unique_ptr<QObject> created(component.create());
        auto* window = qobject_cast<QQuickWindow*>(created.get());
        if (!window) {
            std::cerr << component.errorString().toStdString() << "\n";
            continue;
        }
        save(window, folder + "/" + scheme + "-sheet-" + sheet + ".png");
    }

    const auto& notices = ThirdPartyNotices::bundled();
    if (!notices) {
        std::cerr << notices.error().userMessage() << "\n";
        return;
    }
    QVariantList entries;
    for (const auto& entry : notices->entries) {
        entries.append(ThirdPartyLicensesPresentation::entry(entry));
    }
    QQmlComponent licences(&engine);
    licences.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Settings\n"
                     "ApplicationWindow { id: w; visible: true; width: 700; height: 720; required property var entries\n"
                     "  required property string countLine\n"
                     "  ThirdPartyLicensesView { anchors.fill: parent; entries: w.entries; countLine: w.countLine } }\n",
                     QUrl(QStringLiteral("file:///licences.qml")));
    std::unique_ptr<QObject> created(licences.createWithInitialProperties(
        {{"entries", entries}, {"countLine", ThirdPartyLicensesPresentation::countLine(static_cast<int>(entries.size()))}}));
    if (auto* window = qobject_cast<QQuickWindow*>(created.get())) {
        save(window, folder + "/" + scheme + "-third-party-licenses.png");
    } else {
        std::cerr << licences.errorString().toStdString() << "\n";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const ApplicationPaletteFollower paletteFollower;
    if (argc < 2) {
        std::cerr << "usage: settings_screens <folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    shootAll(folder, QStringLiteral("light"));
    const QPalette dark = darkScreensPalette();
    QGuiApplication::setPalette(dark);
    shootAll(folder, QStringLiteral("dark"));
    return 0;
}
