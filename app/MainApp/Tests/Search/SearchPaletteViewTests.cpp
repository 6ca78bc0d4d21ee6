#include "Search/SearchPaletteModel.h"
#include "EventLoopWait.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

class OneMeeting final : public MeetingContentSearching {
public:
    // The search for "none" waits here until the test has seen it running; on a busy machine
    // the short debounce can fire between keystrokes, so every prefix of "none" finds nothing.
    std::shared_future<void> noneGate = [] {
        std::promise<void> open;
        open.set_value();
        return open.get_future().share();
    }();

    std::expected<std::vector<MeetingSearchResult>, Failure> searchMeetings(std::string_view text, const WorkspaceID&,
                                                                            const std::set<MeetingSearchField>&,
                                                                            std::int64_t, std::int64_t,
                                                                            const CancellationToken*) override
    {
        if (std::string_view("none").starts_with(text)) {
            if (text == "none") {
                noneGate.wait();
            }
            return std::vector<MeetingSearchResult> {};
        }
        std::vector<MeetingSearchResult> results;
        for (const char* slug : {"alpha", "beta", "gamma"}) {
            MeetingSearchResult r;
            r.slug = slug;
            r.title = std::string("<i>") + slug + " budget";
            r.bestField = MeetingSearchField::transcript;
            r.snippets.push_back({MeetingSearchField::transcript, 2, 75.4, "Ann", "the budget plan", {{4, 10}}});
            results.push_back(std::move(r));
        }
        return results;
    }
};

class PaletteView : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        SearchPaletteModel::Dependencies dependencies;
        dependencies.service = service;
        dependencies.workspaceProvider = [] { return WorkspaceID::personal(); };
        dependencies.debounce = std::chrono::milliseconds(10);
        dependencies.onOpen = [this](const PaletteOpenRequest& request, SearchPaletteModel::OpenMode mode) {
            opened.emplace_back(request, mode);
        };
        dependencies.onDismiss = [this] { ++dismissed; };
        model = std::make_unique<SearchPaletteModel>(std::move(dependencies));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tallyhollow/Search/UI/SearchPaletteWindow.qml")));
        window.reset(qobject_cast<QQuickWindow*>(
            component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model.get())}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->show();
        QMetaObject::invokeMethod(window.get(), "focusField");
    }
    // The visual tree: delegates of repeaters and lists are not QObject children.
    std::vector<QQuickItem*> all(const char* name)
    {
        std::vector<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String(name)) {
                found.push_back(item);
            }
            for (QQuickItem* child : item->childItems()) {
                walk(child);
            }
        };
        walk(window->contentItem());
        return found;
    }
    template <class T = QQuickItem>
    T* find(const char* name)
    {
        const auto found = all(name);
        return found.empty() ? nullptr : found.front();
    }
    QString message()
    {
        QObject* text = find<QObject>("search-palette-message");
        EXPECT_NE(text, nullptr);
        return text ? text->property("text").toString() : QString("<missing>");
    }
    int visibleRows(const char* name)
    {
        int count = 0;
        for (QQuickItem* item : all(name)) {
            count += item->isVisible() ? 1 : 0;
        }
        return count;
    }
    void type(const char* text)
    {
        for (const char* c = text; *c; ++c) {
            QTest::keyClick(window.get(), *c);
        }
    }

    QQmlEngine engine;
    std::shared_ptr<OneMeeting> service = std::make_shared<OneMeeting>();
    std::unique_ptr<SearchPaletteModel> model;
    std::unique_ptr<QQuickWindow> window;
    std::vector<std::pair<PaletteOpenRequest, SearchPaletteModel::OpenMode>> opened;
    int dismissed = 0;
};

TEST_F(PaletteView, MessagesChipsAndHint)
{
    EXPECT_EQ(message(), "Search meetings and terms");
    for (const char* chip : {"search-palette-scope-all", "search-palette-scope-titles", "search-palette-scope-summaries",
                             "search-palette-scope-transcripts", "search-palette-scope-dictionary"}) {
        EXPECT_NE(find(chip), nullptr) << chip;
    }
    EXPECT_EQ(find<QObject>("search-palette-hint")->property("text").toString(),
              QString::fromUtf8("\xE2\x86\xB5 open \xC2\xB7 Ctrl+\xE2\x86\xB5 new window"));
    std::promise<void> release;
    service->noneGate = release.get_future().share();
    type("none");
    EXPECT_EQ(model->query(), "none") << "typing reaches the model";
    EXPECT_EQ(message(), QString::fromUtf8("Searching\xE2\x80\xA6"));
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return !model->isSearching(); }));
    EXPECT_EQ(message(), "No results");
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      find("search-palette-scope-titles")->mapToScene(QPointF(5, 5)).toPoint());
    EXPECT_EQ(model->scope(), SearchPaletteModel::Scope::titles);
}

TEST_F(PaletteView, KeysMoveOpenAndDismiss)
{
    type("budget");
    // Rows of an earlier prefix stay shown while "budget" is still searched; its answer would
    // put the selection back on the first row under the keys below.
    ASSERT_TRUE(waitUntil([&] { return !model->isSearching() && visibleRows("search-palette-row") == 3; }));
    EXPECT_EQ(message(), "");
    QTest::keyClick(window.get(), Qt::Key_Down);
    QTest::keyClick(window.get(), Qt::Key_Down);
    QTest::keyClick(window.get(), Qt::Key_Down);
    EXPECT_EQ(model->selectedIndex(), 2) << "stays on the last row";
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].second, SearchPaletteModel::OpenMode::separateWindow);
    EXPECT_EQ(opened[1].second, SearchPaletteModel::OpenMode::inMain) << "Ctrl with Shift is not Ctrl+Return";
    EXPECT_EQ(std::get<MeetingSearchDestination>(opened[2].first.target).slug, "gamma");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(dismissed, 4);
    EXPECT_EQ(model->query(), "budget") << "Escape leaves the text for the next show";
}

TEST_F(PaletteView, RowsAreReadAloudAsPlainText)
{
    type("budget");
    ASSERT_TRUE(waitUntil([&] { return !model->isSearching() && visibleRows("search-palette-row") == 3; }));
    QQuickItem* row = find("search-palette-row");
    ASSERT_NE(row, nullptr);
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(spoken, nullptr);
    // The title's own "<i>" is text the user wrote; the match underline and escapes are not.
    EXPECT_EQ(spoken->text(QAccessible::Name), QString::fromUtf8("<i>alpha budget, 01:15 \u00B7 Ann the budget plan"));
}

}  // namespace
