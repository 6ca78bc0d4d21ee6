// Pictures of the language-model panes under Xvfb: the consent callout's four faces and its
// sheet, the Claude Code section probing, not finding and identifying, the Ask tab, and the AI
// Assistants tab off, starting, ready and failed with its connect sheet and popover.
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/app/MainApp/Tests/Settings/LanguageModels/language_model_screens <folder>
#include "SettingsSceneFixture.h"
#include "LanguageModelSceneParts.h"

#include "Settings/UI/ExecutableChooser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <fstream>
#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)

namespace {

void save(QQuickWindow* window, const QString& path)
{
    QTest::qWait(200);
    window->grabWindow().save(path);
}

void scrollToEnd(SettingsSceneFixture& fixture)
{
    if (QQuickItem* pane = fixture.pane()) {
        pane->setProperty("contentY", std::max(0.0, pane->property("contentHeight").toDouble() - pane->height()));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    QDir().mkpath(folder);

    LanguageModelSceneParts stand;
    stand.installHosts();
    {
        // Codex's desktop app, so its row shows an app's own icon beside Claude's symbol.
        const auto apps = stand.home / "data" / "applications";
        std::filesystem::create_directories(apps);
        std::ofstream(apps / "com.openai.codex.desktop")
            << "[Desktop Entry]\nType=Application\nName=Codex\nExec=" << (stand.home / ".local" / "bin" / "codex").string()
            << "\nIcon=/usr/share/icons/Adwaita/48x48/legacy/utilities-terminal.png\n";
    }
    ::setenv("HOME", stand.home.path().c_str(), 1);
    stand.indexer.set(AskIndexCoverage {12, 40}, AskIndexProgress {3, 40}, std::nullopt);
    SettingsSceneFixture fixture(nlohmann::json {
        {"protocolProvider", SettingsFolder::tagged("string", "openAICompatible")},
        {"openAIEndpoint", SettingsFolder::tagged("string", "https://llm.example.org/v1")},
    });
    fixture.addParts = [&](AppSettings& settings, SettingsScene::Parts& parts) { stand.add(settings, parts); };
    if (!fixture.show(900, 820)) {
        std::cerr << "the settings window did not load\n";
        return 1;
    }
    AppSettings& settings = fixture.settings();
    auto* window = fixture.scene()->window();

    // The consent callout: review needed, its sheet, confirmed, plain HTTP, not an address.
    window->select(QStringLiteral("protocol"));
    save(fixture.window(), folder + "/callout-needsAcceptance.png");
    if (QQuickItem* review = fixture.find(QStringLiteral("remoteProcessingReview-summaryGeneration"))) {
        QMetaObject::invokeMethod(review, "clicked");
        save(fixture.window(), folder + "/callout-sheet.png");
        if (QObject* sheet = fixture.find<QObject>(QStringLiteral("remoteProcessingSheet"))) {
            QMetaObject::invokeMethod(sheet, "close");
        }
    }
    if (QQuickItem* fetch = fixture.find(QStringLiteral("fetchModelsButton"))) {
        QMetaObject::invokeMethod(fetch, "clicked");
    }
    settings.setRemoteProcessingAcceptance(RemoteRole::summaryGeneration,
                                           RemoteProcessingAcceptance::confirmed(RemoteRole::summaryGeneration,
                                                                                 RemoteProviderKind::openAICompatible,
                                                                                 "https://llm.example.org/v1", stand.services.now(), "1.4.2"));
    save(fixture.window(), folder + "/callout-confirmed-listed.png");
    settings.setOpenAIEndpoint(QStringLiteral("http://192.168.1.20:11434/v1"));
    save(fixture.window(), folder + "/callout-cleartext.png");
    settings.setOpenAIEndpoint(QStringLiteral("llm.example.org/v1"));
    save(fixture.window(), folder + "/callout-unparseable.png");

    // Claude Code: probing, nothing found, identified.
    window->select(QStringLiteral("general"));
    stand.claudeHeld = true;
    settings.setProtocolProvider(ProtocolProvider::claudeCLI);
    window->select(QStringLiteral("protocol"));
    save(fixture.window(), folder + "/cli-probing.png");
    window->select(QStringLiteral("general"));
    stand.claudeHeld = false;
    stand.claude = ClaudeCodeProbeResult {{ClaudeCodeProbeOutcome::Kind::notFound, {}, {}}, {}, {}};
    window->select(QStringLiteral("protocol"));
    save(fixture.window(), folder + "/cli-notFound.png");
    window->select(QStringLiteral("general"));
    ClaudeCodeInstallation installation {"/home/ada/.local/bin/claude", "2.1.3", {}, ClaudeCodeSignIn::signedIn,
                                         {{"sonnet", "claude-sonnet-4-5-20250929"}, {"haiku", "claude-haiku-4-5-20251001"}}, false};
    installation.capabilities.supportsEffort = true;
    stand.claude = ClaudeCodeProbeResult {{ClaudeCodeProbeOutcome::Kind::identified, {}, installation},
                                          {},
                                          {{{"/home/ada/.local/bin/claude", "2.1.3"}, ClaudeCodeSignIn::signedIn, false},
                                           {{"/opt/homebrew/bin/claude", "2.0.1"}, ClaudeCodeSignIn::signedOut, false}}};
    settings.setClaudeBin(QStringLiteral("/home/ada/.local/bin/claude"));
    settings.setClaudeModel(QStringLiteral("opus"));
    window->select(QStringLiteral("protocol"));
    save(fixture.window(), folder + "/cli-identified.png");
    // "Choose…": Qt's own dialog in the fake home, its dot folders listed.
    if (auto* chooser = fixture.find<ExecutableChooser>(QStringLiteral("protocolBinaryFileDialog"))) {
        chooser->open(QString::fromStdString((stand.home / ".local").string()));
        if (QFileDialog* dialog = chooser->dialog()) {
            dialog->resize(720, 460);
            auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            waitUntil([&] { return list && list->model()->rowCount(list->rootIndex()) > 2; }, 10'000);
            QTest::qWait(200);  // a picture only: the icons settle
            dialog->grab().save(folder + "/cli-choose-dialog.png");
        }
        chooser->close();
    }

    // Ask: built and shown alone, as it stays out of the sidebar.
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Settings\n"
                          "ApplicationWindow { id: w; visible: true; width: 700; height: 900; required property SettingsScene scene\n"
                          "  AskSettingsView { id: pane; objectName: \"askPane\"; anchors.fill: parent; scene: w.scene } }\n",
                          QUrl(QStringLiteral("file:///ask.qml")));
        std::unique_ptr<QObject> created(component.createWithInitialProperties({{"scene", QVariant::fromValue(fixture.scene())}}));
        auto* askWindow = qobject_cast<QQuickWindow*>(created.get());
        if (!askWindow) {
            std::cerr << component.errorString().toStdString() << "\n";
        } else {
            save(askWindow, folder + "/ask.png");
            AskSettingsState ask = settings.ask();
            ask.embeddingProvider = AskProvider::openAICompatible;
            ask.embeddingEndpoint = "https://embed.example.org/v1";
            ask.chatProvider = AskProvider::openAICompatible;
            settings.setAsk(ask);
            stand.indexer.set(AskIndexCoverage {40, 40}, std::nullopt, std::nullopt);
            save(askWindow, folder + "/ask-external.png");
            if (auto* pane = askWindow->contentItem()->findChild<QQuickItem*>(QStringLiteral("askPane"))) {
                pane->setProperty("contentY", std::max(0.0, pane->property("contentHeight").toDouble() - pane->height()));
            }
            save(askWindow, folder + "/ask-external-end.png");
        }
    }

    // AI Assistants.
    window->select(QStringLiteral("assistants"));
    save(fixture.window(), folder + "/assistants-off.png");
    if (QObject* sheet = fixture.find<QObject>(QStringLiteral("assistantAccessConsentSheet"))) {
        QMetaObject::invokeMethod(sheet, "open");
        save(fixture.window(), folder + "/assistants-consent-sheet.png");
        QMetaObject::invokeMethod(sheet, "close");
    }
    stand.assistants->grantAccess();
    save(fixture.window(), folder + "/assistants-starting.png");
    AssistantConnectionModel* connections = stand.assistants->connections();
    waitUntil([&] {
        const auto& rows = connections->rows();
        return rows.size() == 2 && std::ranges::none_of(rows, [](const AssistantConnectionModel::Row& row) {
                   return row.status.kind == AssistantRowStatus::Kind::checking;
               });
    }, 30'000);
    stand.serverState = LoopbackServerState::ready(9877);
    stand.assistants->serverChanged();
    save(fixture.window(), folder + "/assistants-ready.png");
    stand.serverState = LoopbackServerState {LoopbackServerState::Kind::failed, 0};
    stand.assistants->serverChanged();
    save(fixture.window(), folder + "/assistants-failed.png");
    stand.serverState = LoopbackServerState::portTaken(9877, PortHolder {4242, "Tallyhollow"});
    stand.assistants->serverChanged();
    save(fixture.window(), folder + "/assistants-port-taken.png");
    QCoro::waitFor(connections->press(AssistantFamily::claude));
    waitUntil([&] { return connections->plan().has_value(); });
    save(fixture.window(), folder + "/assistants-connect-sheet.png");
    connections->cancelPlan();
    connections->setManaging(AssistantFamily::claude);
    save(fixture.window(), folder + "/assistants-popover.png");
    connections->setManaging(std::nullopt);
    if (QQuickItem* group = fixture.find(QStringLiteral("otherAssistantsGroup"))) {
        group->setProperty("expanded", true);
    }
    stand.assistants->setWriteAccess(true);
    scrollToEnd(fixture);
    save(fixture.window(), folder + "/assistants-other-and-write.png");
    std::cout << "saved in " << folder.toStdString() << "\n";
    return 0;
}
