// Pictures of every setup page and state under Xvfb, to be looked at:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/app/MainApp/Tests/SetupWizard/setup_screens <folder>
#include "SetupGuideFixture.h"

#include "EventLoopWait.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SetupWizardPlugin)

namespace {

using setuptest::SetupGuideFixture;

struct Screen {
    SetupGuideFixture fixture;
    std::unique_ptr<SetupGuideModel> model;
    std::unique_ptr<QQuickWindow> window;
};

class Shooter {
public:
    explicit Shooter(QString folder) : m_folder(std::move(folder)) { m_engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    // `prepare` sets the fixture up before the guide starts; `act` moves the started guide.
    void shoot(const QString& name, const std::function<void(SetupGuideFixture&)>& prepare,
               const std::function<void(SetupGuideModel&, SetupGuideFixture&)>& act = {})
    {
        Screen screen;
        if (prepare) {
            prepare(screen.fixture);
        }
        screen.model = std::make_unique<SetupGuideModel>(screen.fixture.services());
        screen.model->start();
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Tallyhollow.SetupWizard\n"
                          "Window { id: w; required property var bound; color: palette.window; visible: true\n"
                          "  width: 520; height: content.implicitHeight\n"
                          "  SetupGuideRoot { id: content; guide: w.bound } }\n",
                          QUrl(QStringLiteral("file:///setup-screens.qml")));
        QObject* created = component.createWithInitialProperties({{"bound", QVariant::fromValue(screen.model.get())}});
        if (!created) {
            std::cerr << component.errorString().toStdString() << "\n";
            m_failed = true;
            return;
        }
        screen.window.reset(qobject_cast<QQuickWindow*>(created));
        settle();
        if (act) {
            act(*screen.model, screen.fixture);
        }
        settle();
        const QString path = m_folder + "/" + name + ".png";
        if (!screen.window->grabWindow().save(path)) {
            std::cerr << "could not save " << path.toStdString() << "\n";
            m_failed = true;
        }
        std::cout << path.toStdString() << "\n";
        screen.window.reset();
        QCoreApplication::processEvents();
    }

    bool failed() const { return m_failed; }

private:
    static void settle()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 300) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QTest::qWait(50);
    }

    QString m_folder;
    QQmlEngine m_engine;
    bool m_failed = false;
};

void goTo(SetupGuideModel& model, SetupGuideModel::Step step)
{
    while (model.step() != step && !model.primaryIsDone()) {
        model.advance();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    Shooter shooter(out);
    using Step = SetupGuideModel::Step;
    const auto none = [](SetupGuideFixture&) {};

    // Restore: empty, then each problem.
    const auto locked = [](SetupGuideFixture& f) { f.archiveFailed = true; };
    shooter.shoot("restore-empty", locked);
    const std::pair<const char*, VaultUnlockOutcome::Kind> problems[] = {
        {"restore-wrong-code", VaultUnlockOutcome::Kind::wrongCode},
        {"restore-no-envelope", VaultUnlockOutcome::Kind::noEnvelope},
        {"restore-damaged", VaultUnlockOutcome::Kind::envelopeDamaged},
        {"restore-other-vault", VaultUnlockOutcome::Kind::keyForOtherVault},
        {"restore-not-stored", VaultUnlockOutcome::Kind::couldNotStoreKey},
    };
    for (const auto& [name, kind] : problems) {
        shooter.shoot(name, [kind](SetupGuideFixture& f) { f.archiveFailed = true; f.unlockOutcome = {kind}; },
                      [](SetupGuideModel& m, SetupGuideFixture&) {
                          m.setTypedCode(QStringLiteral("abcde fgh1k mnpqr stvwx"));
                          m.submitCode();
                          waitUntil([&] { return !m.unlocking(); });
                      });
    }
    shooter.shoot("restore-relaunch-failed",
                  [](SetupGuideFixture& f) { f.archiveFailed = true; f.relaunchStarts = false; },
                  [](SetupGuideModel& m, SetupGuideFixture&) {
                      m.setTypedCode(QStringLiteral("ABCDE-FGH1K-MNPQR-STVWX"));
                      m.submitCode();
                      waitUntil([&] { return !m.unlocking(); });
                  });

    // Device: each status.
    shooter.shoot("device-native-16gb", none);
    shooter.shoot("device-12gb", [](SetupGuideFixture& f) { f.facts.memoryBytes = 12LL << 30; });
    shooter.shoot("device-slow-cpu", [](SetupGuideFixture& f) { f.facts.hasAVX2 = false; f.facts.cpuCount = 3; });
    shooter.shoot("device-6gb", [](SetupGuideFixture& f) { f.facts.memoryBytes = 6LL << 30; f.facts.freeDiskBytes.reset(); });
    shooter.shoot("device-animated", [](SetupGuideFixture& f) { f.animates = true; });

    // Outcome: each notification and login state.
    struct Outcome {
        const char* name;
        NotificationAuthorizationStatus answer;
        bool asked;
        LoginItemStatus login;
    };
    const Outcome outcomes[] = {
        {"outcome-not-asked", NotificationAuthorizationStatus::notDetermined, false, LoginItemStatus::notRegistered},
        {"outcome-allowed-on", NotificationAuthorizationStatus::authorized, true, LoginItemStatus::enabled},
        {"outcome-no-server-approval", NotificationAuthorizationStatus::denied, true, LoginItemStatus::requiresApproval},
    };
    for (const Outcome& o : outcomes) {
        shooter.shoot(o.name, [o](SetupGuideFixture& f) {
            f.notificationAnswer = o.answer;
            f.notificationRequests = o.asked ? 1 : 0;
            f.loginItem->status = o.login;
        }, [](SetupGuideModel& m, SetupGuideFixture&) { goTo(m, Step::Outcome); });
    }

    // Transfer: no code, saved, the sheet, its problem.
    shooter.shoot("transfer-no-code", none, [](SetupGuideModel& m, SetupGuideFixture&) { goTo(m, Step::Transfer); });
    shooter.shoot("transfer-saved", [](SetupGuideFixture& f) { f.hasCode = true; },
                  [](SetupGuideModel& m, SetupGuideFixture&) { goTo(m, Step::Transfer); });
    shooter.shoot("transfer-sheet", none, [](SetupGuideModel& m, SetupGuideFixture&) {
        goTo(m, Step::Transfer);
        m.getTransferCode();
    });
    shooter.shoot("transfer-sheet-problem",
                  [](SetupGuideFixture& f) {
                      f.transferService->refusal = MeetingTransferError {MeetingTransferError::Kind::codeAlreadyExists};
                  },
                  [](SetupGuideModel& m, SetupGuideFixture&) {
                      goTo(m, Step::Transfer);
                      m.getTransferCode();
                      m.transferSheet()->setSavedTheCode(true);
                      m.transferSheet()->done();
                      waitUntil([&] { return m.transferSheet()->hasProblem(); });
                  });

    shooter.shoot("microphone", none, [](SetupGuideModel& m, SetupGuideFixture&) { goTo(m, Step::Microphone); });

    // Depth: each choice, and the summary model missing, at 13 %, failed and ready.
    for (const int depth : {0, 2, 3}) {
        shooter.shoot(QStringLiteral("depth-choice-%1").arg(depth), none, [depth](SetupGuideModel& m, SetupGuideFixture&) {
            goTo(m, Step::Depth);
            m.chooseDepth(depth);
        });
    }
    shooter.shoot("depth-model-13", [](SetupGuideFixture& f) { f.download->hang = true; },
                  [](SetupGuideModel& m, SetupGuideFixture&) {
                      goTo(m, Step::Depth);
                      m.downloadSummaryModel();
                      waitUntil([&] { return m.summaryFraction() > 0.1; });
                  });
    shooter.shoot("depth-model-failed", [](SetupGuideFixture& f) { f.download->failure = "The download stopped. Check the connection and try again."; },
                  [](SetupGuideModel& m, SetupGuideFixture&) {
                      goTo(m, Step::Depth);
                      m.downloadSummaryModel();
                      waitUntil([&] { return m.summaryState() == SetupGuideModel::ModelState::Failed; });
                  });
    shooter.shoot("depth-model-ready", none, [](SetupGuideModel& m, SetupGuideFixture& f) {
        goTo(m, Step::Depth);
        f.installModel();
    });
    // Summaries chosen while no summary model is shipped: a provider is needed.
    shooter.shoot("depth-no-summary-model", [](SetupGuideFixture& f) { f.catalog.clear(); },
                  [](SetupGuideModel& m, SetupGuideFixture&) {
                      goTo(m, Step::Depth);
                      m.chooseDepth(3);
                  });
    // The hanging download of the 13 % picture never ends: leave without waiting for it.
    std::cout.flush();
    std::_Exit(shooter.failed() ? 1 : 0);
}
