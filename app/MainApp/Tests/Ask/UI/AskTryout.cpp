// Ask as a new user meets it: ask_tryout <folder>. The whole application in this process on a
// fresh data folder, opened with --ask; both Ask roles point at a loopback stand-in through the
// settings; meetings are seeded, indexed, a question is asked and its first citation opened.
// Saves the main window before and after. Run under xvfb-run with the test services.
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "App/SceneHost.h"
#include "Ask/AskIndexer.h"
#include "Ask/UI/AskSectionModel.h"
#include "MainWindow/UI/MainWindowModel.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/Workspaces.h"
#include "Support/AppPaths.h"

#include "AskTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_DetectionPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindowPlugin)

namespace {

void settle(int ms = 400)
{
    QTest::qWait(ms);
}

bool save(QQuickWindow* window, const QString& folder, const QString& name)
{
    settle();
    const bool saved = window->grabWindow().save(folder + "/" + name + ".png");
    std::cout << (saved ? "saved " : "FAILED ") << name.toStdString() << '\n';
    return saved;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    asktest::StandIn standIn;

    TemporaryFolder home;
    Environment environment {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "config").string()}};
    const AppPaths paths = AppPaths::resolve({{AppPaths::dataDirVariable, (home / "data").string()}},
                                             PlatformFolders::fromSystem({{"HOME", home.path().string()}}));
    RootApp root(paths, environment, LaunchSwitches::read({"Tallyhollow", "--ask"}, environment));
    root.launch();
    root.focus(AppWindowFocusPolicy::Kind::main);
    AppState& app = root.appState();

    AskSettingsState ask;
    ask.chatProvider = AskProvider::openAICompatible;
    ask.chatEndpoint = standIn.endpoint();
    ask.chatModelName = "answers";
    ask.embeddingProvider = AskProvider::openAICompatible;
    ask.embeddingEndpoint = standIn.endpoint();
    ask.embeddingModelName = "concepts";
    (void)app.settings().setAsk(ask);

    (void)QTest::qWaitFor([&app] { return !app.workspaces().workspaces().empty(); }, 5'000);
    const auto work = app.createWorkspace("Work", WorkspaceColor::teal);
    app.switchWorkspace(WorkspaceID::personal());
    int minute = 0;
    for (const auto& m : asktest::library()) {
        MeetingRow row;
        row.id = m.id;
        row.slug = "slug-" + m.id;
        row.title = m.title;
        row.workspaceID = m.workspace == "work" && work ? work->id.rawValue : m.workspace;
        row.startedAt = jsonenc::Timestamp(std::chrono::seconds(1'765'000'000 + 3600 * ++minute));
        row.createdAt = row.updatedAt = row.startedAt;
        row.durationSeconds = 1800;
        std::vector<TranscriptTurnRow> turns;
        std::string markdown;
        for (std::size_t i = 0; i < m.turns.size(); ++i) {
            turns.push_back({m.id, std::int64_t(i), double(i) * 40, m.turns[i].speaker, m.turns[i].text, m.turns[i].text});
            markdown += "[00:" + std::to_string(i * 40 / 60) + std::to_string(i * 40 % 60 / 10) + "0] " + m.turns[i].speaker +
                        ": " + m.turns[i].text + "\n";
        }
        row.transcriptMD = markdown;
        if (!app.meetingsDB() || !app.meetingsDB()->upsert(row, {}, turns, {}, {}, {}, std::nullopt)) {
            std::cerr << "seeding the meetings failed\n";
            return 1;
        }
    }
    app.meetings().refresh();

    QQuickWindow* window = root.scenes().openWindow(QStringLiteral("main"));
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        std::cerr << "the main window did not open\n";
        return 1;
    }
    window->resize(1200, 820);
    auto* model = window->property("model").value<MainWindowModel*>();
    std::cout << "section at launch: " << model->section().toStdString() << '\n';
    bool ok = save(window, out, "tryout-ask-empty");

    auto indexing = app.askIndexer().indexNow();
    ok &= waitUntil([&] { return !app.askIndexer().isRunning(); }, 60'000);
    auto counting = app.askIndexer().refreshCoverage();
    settle();
    std::cout << "coverage: " << (app.askIndexer().coverage() ? app.askIndexer().coverage()->indexed : -1) << " of "
              << (app.askIndexer().coverage() ? app.askIndexer().coverage()->total : -1) << '\n';

    auto* page = qobject_cast<AskSectionModel*>(model->askSection());
    page->setDraft(QStringLiteral("When was the launch date delayed to?"));
    page->submit();
    ok &= waitUntil([&] { return !page->thread()->exchanges().empty() && !page->thread()->exchanges().back().isWaiting(); },
                    60'000);
    const auto& exchange = page->thread()->exchanges().back();
    std::cout << "answer: " << (exchange.answer ? exchange.answer->text : exchange.failure.value_or("")) << '\n';
    ok &= save(window, out, "tryout-ask-answered");
    std::cout << "requests: embeddings " << standIn.requests("/v1/embeddings").size() << ", chat "
              << standIn.requests("/v1/chat/completions").size() << '\n';

    if (exchange.answer && !exchange.answer->citations.empty()) {
        page->openCitation(QString::fromStdString(exchange.id), int(exchange.answer->citations.front().number));
        settle(1200);
        std::cout << "after the citation: section " << model->section().toStdString() << ", selection "
                  << model->meetingsSelection().join(",").toStdString() << '\n';
        ok &= save(window, out, "tryout-citation-opened");
    } else {
        ok = false;
    }
    std::cout << (ok ? "tryout done\n" : "tryout FAILED\n");
    return ok ? 0 : 1;
}
