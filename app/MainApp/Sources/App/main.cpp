#include "App/AppLaunchDelegate.h"
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "Intents/IntentsService.h"
#include "AudioTapLog.h"
#include "Retention/RetentionRules.h"
#include "Storage/StorageActions.h"
#include "Storage/StorageComposition.h"
#include "Support/AppPaths.h"
#include "Support/Diagnostics/PersistentDiagnosticLog.h"
#include "Support/FileSystem.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/ProcessExit.h"
#include "Support/SanitizerOptions.h"
#include "Support/SingleInstance.h"
#include "Support/UI/ApplicationPalette.h"
#include "Support/UI/QuickDisabledState.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tallyhollow_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_DetectionPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MenuBarPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_NamingPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SetupWizardPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_StoragePlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_OffloadPlugin)

TALLYHOLLOW_LOG(launchLog, "Launch")
// The audio tap library's own subsystem, not under "com.tallyhollow." like our categories.
Q_LOGGING_CATEGORY(audioTapLog, "com.tallyhollow.audiotap")

namespace {

void routeAudioTapLog()
{
    audiotap::setLogSink([](audiotap::LogLevel level, std::string_view category, std::string_view message) {
        const QString line = QStringLiteral("[%1] %2").arg(QString::fromUtf8(category.data(), qsizetype(category.size())),
                                                           QString::fromUtf8(message.data(), qsizetype(message.size())));
        switch (level) {
        case audiotap::LogLevel::debug:
            qCDebug(audioTapLog).noquote() << line;
            break;
        case audiotap::LogLevel::info:
            qCInfo(audioTapLog).noquote() << line;
            break;
        case audiotap::LogLevel::error:
            qCWarning(audioTapLog).noquote() << line;
            break;
        }
    });
}

}  // namespace

namespace {

int run(int argc, char** argv)
{
    // Everything we create is ours alone: meeting data, keys, scratch audio.
    ::umask(077);

    // Read before QApplication strips the arguments it knows.
    const std::vector<std::string> arguments(argv, argv + argc);

    // Voice samples play through Qt Multimedia's FFmpeg back end: the GStreamer one cannot make
    // an audio sink on a plain PulseAudio setup. A choice in the environment still wins.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallyhollow"));
    QApplication::setApplicationVersion(QStringLiteral(TALLYHOLLOW_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tallyhollow.com"));
    QApplication::setDesktopFileName(QStringLiteral("com.tallyhollow.Tallyhollow"));
    // The installed theme's icon; run from the build folder, the drawing it is made from.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.tallyhollow.Tallyhollow"),
                                                 QIcon(QStringLiteral(":/App/com.tallyhollow.Tallyhollow.svg"))));
    const ApplicationPaletteFollower paletteFollower;
    installQuickDisabledState();

    routeAudioTapLog();

    const AppPaths& paths = AppPaths::current();
    // Remove All Data asked in the previous run: the folders go now, before anything opens them.
    {
        const Environment environment = AppPaths::processEnvironment();
        (void)StorageRemoval::carryOutPendingRequest(
            StorageLocations::removeAllFolders(paths, PersistentDiagnosticLog::logDirectory(environment), environment));
    }
    for (const auto& [folder, existing] : {std::pair{paths.dataDir, ExistingFolder::keepMode},
                                           std::pair{paths.privateTempRoot, ExistingFolder::makeOwnerOnly}}) {
        if (const auto created = ensurePrivateFolder(folder, existing); !created) {
            std::fprintf(stderr, "Tallyhollow: %s\n", created.error().userMessage().c_str());
            return 1;
        }
    }

    // A desktop-entry action: handed to the running instance, else run once this one is up.
    std::optional<IntentsService::DesktopAction> action;
    for (const std::string& argument : arguments) {
        if (argument.starts_with("--action=")) {
            action = IntentsService::desktopAction(std::string_view(argument).substr(9));
        }
    }

    auto lock = SingleInstanceLock::acquire(paths.dataDir);
    if (!lock && lock.error().kind == SingleInstanceError::Kind::heldByAnotherInstance && action) {
        if (IntentsService::request(QDBusConnection::sessionBus(), InstanceActivation::serviceName(paths.dataDir), *action)) {
            qCInfo(launchLog, "action_handed_over");
            return 0;
        }
        qCWarning(launchLog, "action_not_handed_over");
    }
    const Environment environment = AppPaths::processEnvironment();
    const LaunchSwitches switches = LaunchSwitches::read(arguments, environment);
    if (!lock && lock.error().kind == SingleInstanceError::Kind::heldByAnotherInstance) {
        QStringList handed;
        for (const std::string& argument : switches.handOverArguments()) handed.append(QString::fromStdString(argument));
        const auto asked = InstanceActivation::requestShowMainWindow(paths.dataDir, handed, std::chrono::seconds(10));
        if (!asked) {
            std::fprintf(stderr, "Tallyhollow: %s %s\n", lock.error().userMessage().c_str(),
                         asked.error().userMessage().c_str());
        }
        qCInfo(launchLog, "second_instance_handed_over");
        return 0;
    }
    if (!lock) {
        qCWarning(launchLog).noquote() << logging::Line("single_instance_lock_failed")
                                              .field("reason", lock.error().userMessage())
                                              .text();
    }

    InstanceActivation activation;
    if (const auto published = activation.publish(paths.dataDir); !published) {
        qCWarning(launchLog).noquote() << logging::Line("instance_activation_unavailable")
                                              .field("reason", published.error().userMessage())
                                              .text();
    }

    RootApp root(paths, environment, switches);
    if (!root.appState().intents().publish(QDBusConnection::sessionBus(), InstanceActivation::serviceName(paths.dataDir))) {
        qCWarning(launchLog, "intents_unavailable");
    }
    QObject::connect(&activation, &InstanceActivation::showMainWindowRequested, &root, [&root](const QStringList& handed) {
        std::vector<std::string> handedArguments;
        for (const QString& argument : handed) handedArguments.push_back(argument.toStdString());
        // Only what a launch hands over counts here; this instance's environment stays as it started.
        const LaunchSwitches later = LaunchSwitches::read(handedArguments, {});
        qCInfo(launchLog).noquote() << logging::Line("show_main_window_requested")
                                           .field("ask", later.ask)
                                           .field("live_captions", later.liveCaptions)
                                           .text();
        root.takeHandedOverSwitches(later);
    });
    root.launch();
    if (action) {
        QTimer::singleShot(0, &root, [&root, action] { root.appState().intents().run(*action); });
    }
    return application.exec();
}

}  // namespace

// Every sound-server user of ours (captures, players, device lists) ends with the application
// state and the application object inside run(); what is left is Qt's own audio engine.
int main(int argc, char** argv)
{
    leaveProcess(run(argc, argv));
}
