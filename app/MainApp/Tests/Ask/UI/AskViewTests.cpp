// The Ask page drawn offscreen, found by its identifiers, its controls pressed.
#include "AskScenes.h"

#include "EventLoopWait.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_AskPlugin)

namespace {

using namespace askscenes;

class AskView : public ::testing::Test {
protected:
    void show(AskIndexer* indexer = nullptr)
    {
        AskSectionServices services;
        services.makeThread = [this] { return std::make_unique<AskThread>(script.run()); };
        services.indexer = indexer;
        services.openCitation = [this](const AskCitation& c) { calls.push_back("cite " + c.slug); };
        services.openSettings = [this](const SettingsDestination& d) {
            calls.push_back(std::string("settings ") + (d.anchor == SettingsAnchor::askChatProvider ? "askChatProvider" : "askStatus"));
        };
        model = std::make_unique<AskSectionModel>(std::move(services));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{"ask", QVariant::fromValue(model.get())}});
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tallyhollow/Ask/AskSectionView.qml")));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.resize(900, 900);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    static QQuickItem* findIn(QQuickItem* item, const QString& name)
    {
        if (!item || !item->isVisible()) return nullptr;
        if (item->objectName() == name) return item;
        for (QQuickItem* child : item->childItems()) {
            if (auto* found = findIn(child, name)) return found;
        }
        return nullptr;
    }
    QQuickItem* find(const QString& name) const
    {
        QCoreApplication::processEvents();
        return findIn(view.rootObject(), name);
    }
    void click(const QString& name)
    {
        auto* item = find(name);
        ASSERT_TRUE(item) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "clicked"));
    }
    bool settled()
    {
        return waitUntil([&] { return !model->thread()->exchanges().empty() && !model->thread()->exchanges().back().isWaiting(); });
    }

    Script script;
    std::unique_ptr<AskSectionModel> model;
    QQuickView view;
    std::vector<std::string> calls;
};

TEST_F(AskView, EmptyThreadThenAnAnswerWithChips)
{
    show();
    EXPECT_TRUE(find("ask-empty-state"));
    EXPECT_FALSE(find("ask-coverage-banner")) << "no coverage, no pause";
    EXPECT_EQ(find("ask-composer-field")->property("placeholderText").toString(), "Ask your meetings");
    EXPECT_FALSE(find("ask-submit-button")->isEnabled());
    EXPECT_FALSE(find("ask-new-thread-button"));
    EXPECT_TRUE(find("ask-example-question-2"));
    EXPECT_FALSE(find("ask-recent-row"));
    EXPECT_EQ(find("ask-empty-headline")->property("text").toString(), "Nothing recorded yet. Ask needs meetings to read.");

    script.results.push_back(confidentAnswer());
    click("ask-example-question-0");
    ASSERT_TRUE(settled());
    EXPECT_FALSE(find("ask-empty-state"));
    EXPECT_TRUE(find("ask-answer-bubble"));
    EXPECT_FALSE(find("ask-low-confidence"));
    EXPECT_TRUE(find("ask-answer-disclosure"));
    EXPECT_EQ(find("ask-citation-chip-2")->property("text").toString(), "Marketing sync · 1:02:05");
    EXPECT_EQ(find("ask-answer-footer")->property("text").toString(), "From 2 meetings · answered on this computer");
    EXPECT_EQ(find("ask-composer-field")->property("placeholderText").toString(), "Follow up…");
    EXPECT_TRUE(find("ask-new-thread-button"));
    EXPECT_TRUE(find("ask-history-label"));
    click("ask-citation-chip-1");
    EXPECT_EQ(calls, std::vector<std::string> {"cite slug-1"});

    click("ask-new-thread-button");
    EXPECT_TRUE(find("ask-empty-state"));
    EXPECT_TRUE(find("ask-recent-row")) << "the recent questions stay";
}

TEST_F(AskView, WaitingNoAnswerFailuresAndTheComposer)
{
    show();
    model->setDraft("  Who owns hiring? ");
    EXPECT_TRUE(find("ask-submit-button")->isEnabled());
    script.results.push_back(noAnswer());
    click("ask-submit-button");
    ASSERT_TRUE(settled());
    EXPECT_TRUE(find("ask-no-answer-notice"));
    EXPECT_FALSE(find("ask-answer-bubble"));
    EXPECT_EQ(model->draft(), "");

    script.results.push_back(std::unexpected(AskFailure::refused(AskError::notConfigured)));
    model->ask("second");
    ASSERT_TRUE(settled());
    click("ask-failure-open-settings");
    script.results.push_back(std::unexpected(AskFailure::refused(AskError::remoteNotAccepted)));
    model->newThread();
    model->ask("third");
    ASSERT_TRUE(settled());
    click("ask-failure-open-settings");
    EXPECT_EQ(calls, (std::vector<std::string> {"settings askChatProvider", "settings askStatus"}));

    model->newThread();
    script.results.push_back(std::unexpected(AskFailure {"Couldn't reach the embeddings endpoint: refused", std::nullopt}));
    model->ask("fourth");
    ASSERT_TRUE(settled());
    EXPECT_TRUE(find("ask-failure-text"));
    EXPECT_FALSE(find("ask-failure-open-settings")) << "no kind, no button";

    model->newThread();
    model->ask("left waiting");  // the script is empty: it waits
    EXPECT_TRUE(find("ask-waiting"));
    EXPECT_FALSE(find("ask-submit-button")->isEnabled());
}

TEST_F(AskView, BannerFollowsTheIndexer)
{
    auto database = MeetingsDatabase::openInMemory().value();
    auto indexed = indexer(database, 3, 10, std::nullopt);
    show(indexed.get());
    ASSERT_TRUE(waitUntil([&] { return find("ask-coverage-banner") != nullptr; }));
    EXPECT_EQ(find("ask-coverage-text")->property("text").toString(),
              "Answering over 3 of 10 meetings. The rest are still being indexed.");
    EXPECT_EQ(find("ask-empty-headline")->property("text").toString(), "Ask across 10 meetings");
    click("ask-coverage-settings");
    EXPECT_EQ(calls, std::vector<std::string> {"settings askStatus"});
}

}  // namespace
