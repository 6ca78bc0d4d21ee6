// Pictures of the Ask page for review: ask_screens <folder>. Every page state, light and dark,
// over scripted answers and an in-memory database. Run under xvfb-run.
#include "AskScenes.h"

#include "Settings/Store/AppSettings.h"
#include "SettingsTestSupport.h"
#include "TemporaryFolder.h"

#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <iostream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_AskPlugin)

namespace {

using namespace askscenes;

void useDarkPalette(bool dark)
{
    if (!dark) {
        QGuiApplication::setPalette(QPalette());
        return;
    }
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 32));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
    palette.setColor(QPalette::Base, QColor(24, 24, 26));
    palette.setColor(QPalette::Text, QColor(235, 235, 240));
    palette.setColor(QPalette::Button, QColor(50, 50, 54));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    QGuiApplication::setPalette(palette);
}

struct State {
    std::string name;
    std::optional<AskIndexer::PausedReason> paused;
    int indexed = 0;
    int total = 0;
    std::function<void(AskSectionModel&, Script&)> act;
};

void shoot(const QString& folder, const State& state, AppSettings* settings)
{
    for (const bool dark : {false, true}) {
        useDarkPalette(dark);
        Script script;
        auto database = MeetingsDatabase::openInMemory().value();
        auto index = indexer(database, state.indexed, state.total, state.paused);
        if (state.paused) {
            auto run = index->indexNow();
            (void)QTest::qWaitFor([&] { return !index->isRunning(); }, 5'000);
        }
        AskSectionServices services;
        services.makeThread = [&script] { return std::make_unique<AskThread>(script.run()); };
        services.indexer = index.get();
        services.settings = settings;
        AskSectionModel model(std::move(services));
        QQuickView view;
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{"ask", QVariant::fromValue(&model)}});
        view.setColor(QGuiApplication::palette().color(QPalette::Window));
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tallyhollow/Ask/AskSectionView.qml")));
        view.resize(900, 760);
        view.show();
        QTest::qWait(200);
        if (state.act) state.act(model, script);
        QTest::qWait(500);
        const QString file = QStringLiteral("%1/ask-%2-%3.png").arg(folder, QString::fromStdString(state.name), dark ? "dark" : "light");
        std::cout << (view.grabWindow().save(file) ? "saved " : "FAILED ") << file.toStdString() << '\n';
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    using R = AskIndexer::PausedReason;
    const std::vector<State> states = {
        {"empty-no-meetings", std::nullopt, 0, 0, {}},
        {"empty-partly-indexed", std::nullopt, 3, 10,
         [](AskSectionModel& m, Script& s) {
             s.results.push_back(noAnswer());
             m.ask("What did we decide about deadlines?");
             QTest::qWait(100);
             m.newThread();
         }},
        {"paused", R::held(ProcessingHold::lowPowerMode()), 12, 12, {}},
        {"waiting", std::nullopt, 12, 12, [](AskSectionModel& m, Script&) { m.ask("When is the launch?"); }},
        {"answered", std::nullopt, 12, 12,
         [](AskSectionModel& m, Script& s) {
             s.results.push_back(confidentAnswer());
             m.ask("When is the launch?");
             QTest::qWait(100);
             s.results.push_back(uncertainAnswer());
             m.ask("Who owns the budget and hiring?");
             QTest::qWait(100);
             m.setDraft("And the press release?");
         }},
        {"no-answer", std::nullopt, 12, 12,
         [](AskSectionModel& m, Script& s) {
             s.results.push_back(noAnswer());
             m.ask("What is the weather on Mars?");
         }},
        {"failed", R::unavailable("the embedding server isn't confirmed"), 4, 12,
         [](AskSectionModel& m, Script& s) {
             s.results.push_back(std::unexpected(AskFailure::refused(AskError::remoteNotAccepted)));
             m.ask("Who is responsible for what?");
             QTest::qWait(100);
             s.results.push_back(std::unexpected(AskFailure {"Couldn't reach the embeddings endpoint: Connection refused", std::nullopt}));
             m.ask("Try again?");
         }},
    };
    SettingsFolder settingsFolder;
    auto settings = settingsFolder.openSettings();
    for (const State& state : states) shoot(out, state, settings.get());
    return 0;
}
