// The shared QML components, offscreen, driven through their controls.
#include "Support/UndoManager.h"
#include "UI/ObjectCommandsModel.h"
#include "UI/ToastCenter.h"
#include "ToastTestSupport.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)

namespace {

class Views : public ::testing::Test {
protected:
    Views() { m_engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    // A window made from `body` (the content of a Window with id `win`), with `properties` as
    // its initial values.
    QQuickWindow* load(const QByteArray& body, const QVariantMap& properties = {}, QSize size = {600, 400})
    {
        m_window.reset();
        const QByteArray source = "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Tallyhollow.UI\n"
                                  "Window { id: win; visible: true; width: "
            + QByteArray::number(size.width()) + "; height: " + QByteArray::number(size.height()) + "\n" + body + "\n}\n";
        QQmlComponent component(&m_engine);
        component.setData(source, QUrl(QStringLiteral("file:///ui-views-test.qml")));
        if (component.isError()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        QObject* created = component.createWithInitialProperties(properties);
        if (!created) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        m_window.reset(qobject_cast<QQuickWindow*>(created));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        settle();
        return m_window.get();
    }
    // Lets bindings, polishes and zero timers run.
    // Layouts run when the window renders a frame, so wait for one (a busy machine may take a
    // while) rather than for a fixed time. A closed window renders none.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            if (m_window && m_window->isVisible()) {
                QSignalSpy swapped(m_window.get(), &QQuickWindow::frameSwapped);
                m_window->contentItem()->polish();
                m_window->requestUpdate();
                swapped.wait(2000);
            }
        }
        QTest::qWait(20);
    }
    // By object name, in the object tree and in the visual tree (a repeater's items hang there).
    template <class T = QQuickItem>
    T* find(const char* name) const
    {
        if (!m_window) {
            return nullptr;
        }
        const QString wanted = QString::fromLatin1(name);
        if (T* found = m_window->findChild<T*>(wanted)) {
            return found;
        }
        return qobject_cast<T*>(findItem(m_window->contentItem(), wanted));
    }
    static QQuickItem* findItem(QQuickItem* item, const QString& name)
    {
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == name) {
                return child;
            }
            if (QQuickItem* found = findItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    QRectF rectInWindow(QQuickItem* item) const
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    void click(QQuickItem* item, QPointF at = {-1, -1})
    {
        ASSERT_NE(item, nullptr);
        const QRectF r = rectInWindow(item);
        const QPointF where = at.x() < 0 ? r.center() : r.topLeft() + at;
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, where.toPoint());
        settle();
    }
    static bool shown(QQuickItem* item) { return item && item->isVisible(); }
    static QString tooltip(QObject* item)
    {
        return item ? QQmlProperty(item, QStringLiteral("ToolTip.text"), qmlContext(item)).read().toString() : QString();
    }

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

class ToastViews : public Views {
protected:
    QQuickWindow* host(bool reduceMotion = true)
    {
        return load(QByteArray("property ToastCenter center\nproperty UndoManager undo: UndoManager {}\n"
                               "ToastHostView { objectName: 'host'; anchors.fill: parent; center: win.center;"
                               " undoManager: win.undo; reduceMotion: ")
                        + (reduceMotion ? "true" : "false") + " }",
                    {{"center", QVariant::fromValue(&m_center)}});
    }
    ~ToastViews() override { m_window.reset(); }  // the window goes before its centre

    std::shared_ptr<ManualScheduler> m_scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingAnnouncer> m_announcer = std::make_shared<RecordingAnnouncer>();
    ToastCenter m_center{m_scheduler, m_announcer};
};

TEST_F(ToastViews, TheCapsuleFloatsAboveTheBottomEdgeAndWrapsLongMessages)
{
    Toast waiting;
    waiting.message = "Moved to Archive";
    m_center.show(waiting);
    ASSERT_TRUE(host());
    EXPECT_TRUE(m_center.isHosted());
    auto* capsule = find("toast");
    ASSERT_TRUE(shown(capsule)) << "opening the window shows the waiting toast at once";
    EXPECT_EQ(find("toast-message")->property("text").toString(), "Moved to Archive");
    EXPECT_FALSE(shown(find("toast-action"))) << "no empty button without an action";
    const QRectF r = rectInWindow(capsule);
    EXPECT_DOUBLE_EQ(m_window->height() - r.bottom(), 16);
    EXPECT_NEAR(r.center().x(), m_window->width() / 2.0, 0.5);

    Toast longer;
    longer.message = QString("A long message that keeps going ").repeated(6);
    longer.action = ToastAction{"Undo", [] {}};
    m_center.show(longer);
    settle();
    capsule = find("toast");
    ASSERT_NE(capsule, nullptr);
    EXPECT_LE(capsule->width(), 420);
    EXPECT_GT(capsule->width(), 400) << "it widens up to the limit before wrapping";
    auto* message = find("toast-message");
    EXPECT_GT(message->height(), 2.5 * QFontMetricsF(message->property("font").value<QFont>()).height())
        << "the message wraps onto more lines";
    EXPECT_TRUE(shown(find("toast-action")));
    EXPECT_DOUBLE_EQ(m_window->height() - rectInWindow(capsule).bottom(), 16);
}

TEST_F(ToastViews, TheActionRunsBeforeOnDismissAndRemovesTheToast)
{
    ASSERT_TRUE(host());
    std::vector<QString> order;
    Toast undoable;
    undoable.message = "Transcript corrected";
    undoable.action = ToastAction{"Undo", [&] { order.push_back("action"); }};
    undoable.onDismiss = [&] { order.push_back("dismiss"); };
    m_center.show(undoable);
    settle();
    auto* action = find("toast-action");
    ASSERT_TRUE(shown(action));
    EXPECT_EQ(action->property("text").toString(), "Undo");
    click(action);
    EXPECT_EQ(order, (std::vector<QString>{"action", "dismiss"}));
    EXPECT_FALSE(m_center.current());
    EXPECT_EQ(find("toast"), nullptr);
}

TEST_F(ToastViews, HoverPausesTheCountdownAndLeavingResumesIt)
{
    ASSERT_TRUE(host());
    Toast plain;
    plain.message = "Added to Sales";
    m_center.show(plain);
    settle();
    const QRectF r = rectInWindow(find("toast"));
    QTest::mouseMove(m_window.get(), r.center().toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_center.isHovering(); }, 30'000));
    EXPECT_EQ(m_scheduler->live(), nullptr);
    QTest::mouseMove(m_window.get(), QPoint(5, 5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_center.isHovering(); }, 30'000));
    EXPECT_NE(m_scheduler->live(), nullptr);
}

TEST_F(ToastViews, ClosingTheWindowUnhostsTheCentreAndAnUndoManagerChangeReportsAgain)
{
    ASSERT_TRUE(host());
    auto* undo = m_window->property("undo").value<UndoManager*>();
    EXPECT_EQ(m_center.undoManager(), undo);
    UndoManager other;
    m_window->setProperty("undo", QVariant::fromValue(&other));
    EXPECT_EQ(m_center.undoManager(), &other);
    EXPECT_TRUE(m_center.isHosted());
    m_window->close();
    settle();
    EXPECT_FALSE(m_center.isHosted());
    m_window.reset();
    EXPECT_FALSE(m_center.isHosted());
}

TEST_F(ToastViews, WithMotionTheReplacedToastLeavesAndTheNewOneArrives)
{
    ASSERT_TRUE(host(false));
    Toast first;
    first.message = "First";
    m_center.show(first);
    settle();
    Toast second;
    second.message = "Second";
    m_center.show(second);
    // For a moment both are on screen: one leaving, one arriving.
    auto toasts = [&] { return m_window->findChildren<QQuickItem*>("toast").size(); };
    EXPECT_EQ(toasts(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return toasts() == 1; }, 30'000));
    EXPECT_EQ(find("toast-message")->property("text").toString(), "Second");
    EXPECT_TRUE(QTest::qWaitFor([&] { return find("toast")->opacity() == 1; }, 30'000));
    EXPECT_DOUBLE_EQ(m_window->height() - rectInWindow(find("toast")).bottom(), 16);
}

TEST_F(Views, SectionNoticeInsetsAndMovesItsButtonsUnderTheMessageWhenNarrow)
{
    ASSERT_TRUE(load(R"(
        property int tries: 0
        property real noticeWidth: 560
        SectionNotice {
            id: notice
            x: 20; y: 20
            width: win.noticeWidth
            a11yID: "voice-profile-notice"
            message: "The voice profile still needs an update."
            detail: "Saved with the transcript."
            actions: [ NoticeAction { title: "Try Again"; a11yID: "notice-retry"; onTriggered: win.tries++ },
                       NoticeAction { title: "Later" } ]
        })"));
    auto* notice = find("voice-profile-notice");
    ASSERT_NE(notice, nullptr);
    auto* content = find("section-notice-content");
    EXPECT_EQ(content->position(), QPointF(12, 10));
    EXPECT_DOUBLE_EQ(notice->height(), content->height() + 20);
    EXPECT_EQ(find("section-notice-background")->property("radius").toDouble(), 8);
    EXPECT_TRUE(shown(find("section-notice-symbol")));
    EXPECT_EQ(find("section-notice-symbol")->property("symbol").toString(), "exclamationmark.triangle");
    EXPECT_TRUE(shown(find("section-notice-detail")));

    auto* actions = find("section-notice-actions");
    const auto beside = [&] { return actions->y() < find("section-notice-message")->height(); };
    EXPECT_TRUE(beside());
    EXPECT_DOUBLE_EQ(actions->x() + actions->width(), content->width()) << "at the trailing edge";

    m_window->setProperty("noticeWidth", 260);
    settle();
    EXPECT_FALSE(beside());
    EXPECT_EQ(actions->x(), 0);
    EXPECT_DOUBLE_EQ(actions->y(), find("section-notice-message")->parentItem()->parentItem()->height() + 10);

    m_window->setProperty("noticeWidth", 560);
    settle();
    EXPECT_TRUE(beside()) << "back beside the message once there is room";

    click(find("notice-retry"));
    EXPECT_EQ(m_window->property("tries").toInt(), 1);
}

TEST_F(Views, SectionNoticeInlineQuietAndInForm)
{
    ASSERT_TRUE(load(R"(
        SectionNotice {
            objectName: "inline"
            width: 240
            tone: NoticeTone.Quiet
            inForm: true
            keepsActionsInline: true
            message: "Not used while Processing is Record only. These settings apply again once it includes a transcript."
            actions: [ NoticeAction { title: "Change"; a11yID: "processingDepthChange" } ]
        })"));
    auto* content = find("section-notice-content");
    EXPECT_EQ(content->position(), QPointF(0, 0)) << "a form row draws its own inset";
    EXPECT_FALSE(shown(find("section-notice-background")));
    EXPECT_FALSE(shown(find("section-notice-symbol"))) << "a quiet notice has no symbol";
    EXPECT_FALSE(shown(find("section-notice-detail")));
    auto* actions = find("section-notice-actions");
    EXPECT_DOUBLE_EQ(actions->x() + actions->width(), content->width()) << "kept on the row at any width";
    auto* message = find("section-notice-message");
    EXPECT_GT(message->height(), 2 * QFontMetricsF(message->property("font").value<QFont>()).height())
        << "the message wraps instead";
}

TEST_F(Views, StatusLineShowsTheSymbolOfItsTone)
{
    ASSERT_TRUE(load(R"(
        property int tone: StatusTone.Ready
        StatusLine { tone: win.tone; symbol: "info.circle"; text: "Saved" })"));
    struct Case {
        int tone;
        const char* symbol;
        const char* color;
    };
    // Colours: Theme.green, orange, red; the neutral symbol in the secondary colour.
    for (const Case c : {Case{1, "checkmark.circle.fill", "#28a745"}, Case{2, "exclamationmark.triangle.fill", "#e8890c"},
                         Case{3, "xmark.circle.fill", "#d93025"}, Case{0, "info.circle", nullptr}}) {
        SCOPED_TRACE(c.symbol);
        m_window->setProperty("tone", c.tone);
        settle();
        auto* symbol = find("status-line-symbol");
        EXPECT_TRUE(shown(symbol));
        EXPECT_FALSE(shown(find("status-line-spinner")));
        EXPECT_EQ(symbol->property("symbol").toString(), c.symbol);
        EXPECT_FALSE(symbol->property("isNull").toBool()) << "every tone symbol has a drawing";
        if (c.color) {
            EXPECT_EQ(symbol->property("color").value<QColor>(), QColor(c.color));
        } else {
            EXPECT_LT(symbol->property("color").value<QColor>().alphaF(), 1.0);
        }
    }
    m_window->setProperty("tone", 4);
    settle();
    EXPECT_FALSE(shown(find("status-line-symbol")));
    EXPECT_TRUE(shown(find("status-line-spinner")));
    EXPECT_EQ(find("status-line-text")->property("text").toString(), "Saved");
}

TEST_F(Views, EmptyStateShowsOnlyTheSlotsItIsGiven)
{
    ASSERT_TRUE(load(R"(
        EmptyState { anchors.fill: parent; title: "No Meetings"; systemImage: "info.circle" })"));
    EXPECT_FALSE(shown(find("empty-state-message")));
    EXPECT_FALSE(shown(find("empty-state-actions")));
    EXPECT_FALSE(find("empty-state-symbol")->property("isNull").toBool());

    ASSERT_TRUE(load(R"(
        EmptyState {
            anchors.fill: parent
            title: "No Meetings"; systemImage: "info.circle"; titleA11yID: "meetings-empty-title"
            message: "Meetings you record appear here. ".repeat(20); messageLineLimit: 2
            Button { objectName: "record-button"; text: "Record" }
        })"));
    EXPECT_EQ(find("meetings-empty-title")->property("text").toString(), "No Meetings");
    auto* message = find("empty-state-message");
    EXPECT_TRUE(shown(message));
    EXPECT_EQ(message->property("lineCount").toInt(), 2);
    EXPECT_TRUE(shown(find("empty-state-actions")));
    EXPECT_TRUE(shown(find("record-button")));
    EXPECT_NEAR(rectInWindow(find("meetings-empty-title")).center().x(), 300, 1) << "centred";
}

class CommandViews : public Views {
protected:
    ObjectCommand command(const QString& title, const char* a11yID = nullptr)
    {
        ObjectCommand made;
        made.title = title;
        made.systemImage = "plus";
        if (a11yID) {
            made.a11yID = QString::fromLatin1(a11yID);
        }
        made.perform = [this, title] { m_performed << title; };
        return made;
    }
    QStringList m_performed;
};

TEST_F(CommandViews, FooterBarOrdersItsControlsAndSizesItself)
{
    ObjectCommandsModel more({{command("Export", "export")}}, ObjectCommandPresentation::glyphs);
    ASSERT_TRUE(load(R"(
        property var more
        property int added: 0
        ListFooterBar {
            objectName: "bar"
            width: 400
            add: FooterAction { name: "Add Workspace"; a11yID: "footer-add"; onTriggered: win.added++ }
            remove: FooterAction { name: "Remove Workspace"; help: "Removes the selected workspace"; a11yID: "footer-remove"; isEnabled: false }
            duplicate: FooterAction { name: "Duplicate"; a11yID: "footer-duplicate" }
            menuA11yID: "footer-more"
            menuEnabled: false
            menuCommands: win.more
            Label { objectName: "footer-count"; text: "3 workspaces" }
        })",
                     {{"more", QVariant::fromValue(&more)}}));
    auto* bar = find("bar");
    EXPECT_EQ(bar->height(), 27);
    const QStringList order{"footer-add", "footer-remove", "footer-more", "footer-duplicate", "footer-count"};
    double x = -1;
    for (const QString& name : order) {
        auto* item = m_window->findChild<QQuickItem*>(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        const double left = rectInWindow(item).x() - rectInWindow(bar).x();
        EXPECT_GT(left, x) << name.toStdString();
        x = left;
    }
    EXPECT_DOUBLE_EQ(rectInWindow(find("footer-add")).x() - rectInWindow(bar).x(), 12);
    EXPECT_EQ(tooltip(find("footer-add")), "Add Workspace") << "the name when there is no help";
    EXPECT_EQ(tooltip(find("footer-remove")), "Removes the selected workspace");
    EXPECT_EQ(tooltip(find("footer-more")), "More");
    EXPECT_FALSE(find("footer-remove")->isEnabled());
    EXPECT_FALSE(find("footer-more")->isEnabled());
    EXPECT_EQ(find("footer-more")->property("text").toString(), "More");
    EXPECT_EQ(find("footer-add")->property("text").toString(), "Add Workspace");
    click(find("footer-add"));
    EXPECT_EQ(m_window->property("added").toInt(), 1);
}

TEST_F(Views, AFooterBarWithoutActionsShowsOnlyItsTrailingContentInset)
{
    ASSERT_TRUE(load(R"(
        ListFooterBar {
            objectName: "bar"
            width: 300
            Label { objectName: "footer-text"; text: "No selection" }
        }
        ListFooterBar {
            objectName: "remove-only"
            y: 40; width: 300
            remove: FooterAction { name: "Remove"; a11yID: "only-remove" }
        })"));
    EXPECT_EQ(find("bar")->height(), 27);
    EXPECT_DOUBLE_EQ(rectInWindow(find("footer-text")).x(), 12);
    EXPECT_DOUBLE_EQ(rectInWindow(find("only-remove")).x(), 12) << "minus sits where plus would be";
    auto* moreless = find("remove-only");
    EXPECT_EQ(moreless->findChild<QQuickItem*>("footer-more"), nullptr);
}

TEST_F(CommandViews, MenusDrawDividersSubmenusAndDisabledItems)
{
    ObjectCommand move = ObjectCommand::submenu("Move To", "ellipsis.circle", {{command("Work", "move-work")}}, "meeting-move");
    move.isEnabled = false;
    ObjectCommand described = command("Rename", "meeting-rename");
    described.help = "Give the meeting another title";
    ObjectCommandsModel commands({{described, command("Duplicate")}, {move}, {command("Delete", "meeting-delete")}},
                                 ObjectCommandPresentation::glyphs);
    ASSERT_TRUE(load(R"(
        property var commands
        ObjectCommandMenu { a11yID: "meeting-actions"; commands: win.commands })",
                     {{"commands", QVariant::fromValue(&commands)}}));
    auto* more = find("meeting-actions");
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->property("text").toString(), "More");
    EXPECT_EQ(tooltip(more), "More");
    EXPECT_EQ(more->property("display").toInt(), 0) << "icon only";
    click(more);
    auto* menu = find<QObject>("meeting-actions-menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 30'000));
    ASSERT_EQ(menu->property("count").toInt(), 6);
    QStringList kinds;
    for (int i = 0; i < 6; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        ASSERT_NE(item, nullptr);
        kinds << QString::fromLatin1(item->metaObject()->className()).section("_QML", 0, 0);
    }
    EXPECT_EQ(kinds.filter("Separator").size(), 2);
    EXPECT_TRUE(kinds[2].contains("Separator"));
    EXPECT_TRUE(kinds[4].contains("Separator"));

    auto* rename = find("meeting-rename");
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(tooltip(rename), "Give the meeting another title");
    auto* submenuItem = find("meeting-move");
    ASSERT_NE(submenuItem, nullptr);
    EXPECT_FALSE(submenuItem->isEnabled()) << "a disabled submenu cannot be opened";
    EXPECT_NE(submenuItem->property("subMenu").value<QObject*>(), nullptr);
    QQuickItem* duplicate = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, duplicate), Q_ARG(int, 1));
    EXPECT_EQ(duplicate->objectName(), "") << "no identifier: the empty one";
    EXPECT_EQ(tooltip(duplicate), "");

    click(find("meeting-delete"));
    EXPECT_EQ(m_performed, QStringList({"Delete"}));

    // New commands rebuild the menu.
    commands.setCommands({{command("Only")}});
    settle();
    EXPECT_EQ(menu->property("count").toInt(), 1);
}

TEST_F(Views, CopyButtonConfirmsUntilTwoSecondsAfterTheLastCopy)
{
    ASSERT_TRUE(load(R"(
        property bool writes: true
        property var written: []
        CopyButton {
            id: copy
            title: "Copy Message"; text: "Hello"; a11yID: "copy-message"
            writePasteboard: function(text) { win.written.push(text); return win.writes }
        })"));
    auto* button = find("copy-message");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), "Copy Message");
    click(button);
    EXPECT_EQ(button->property("text").toString(), "Copied");
    QTest::qWait(1200);
    click(button);  // a second copy restarts the two seconds
    QTest::qWait(1300);
    EXPECT_EQ(button->property("text").toString(), "Copied") << "2.5 s after the first press, 1.3 s after the last";
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->property("text").toString() == "Copy Message"; }, 30'000));
    EXPECT_EQ(m_window->property("written").toStringList(), QStringList({"Hello", "Hello"}));

    m_window->setProperty("writes", false);
    click(button);
    EXPECT_EQ(button->property("text").toString(), "Copy Message") << "a failed write shows nothing";

    m_window->setProperty("writes", true);
    click(button);
    EXPECT_EQ(button->property("text").toString(), "Copied");
    button->parentItem()->setProperty("text", "Something else");
    settle();
    EXPECT_EQ(button->property("text").toString(), "Copy Message") << "new text ends the confirmation";
}

TEST_F(Views, DisclosureLinesCarryTheirTextsAndIdentifiersAndCanBeSelected)
{
    ASSERT_TRUE(load(R"(
        Column {
            GeneratedOutputDisclosure { kind: DisclosureKind.Summary }
            GeneratedOutputDisclosure { kind: DisclosureKind.AskAnswer }
            GeneratedOutputDisclosure { kind: DisclosureKind.Transcript }
            GeneratedOutputDisclosureContainer {
                objectName: "container"
                width: 500
                kind: DisclosureKind.Summary
                accessory: Button { objectName: "accessory"; text: "Regenerate" }
                Text { objectName: "summary-body"; text: "Decisions were made." }
            }
        })"));
    struct Case {
        const char* id;
        const char* text;
    };
    for (const Case c : {Case{"ask-answer-disclosure", "AI-generated. Review for accuracy."},
                         Case{"meetings-transcript-disclosure", "Automatic transcription"},
                         Case{"meetings-summary-disclosure", "AI-generated. Review for accuracy."}}) {
        SCOPED_TRACE(c.id);
        auto* line = find(c.id);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->property("text").toString(), c.text);
        QMetaObject::invokeMethod(line, "selectAll");
        EXPECT_EQ(line->property("selectedText").toString(), c.text);
    }
    auto* container = find("container");
    auto* accessory = find("accessory");
    auto* body = find("summary-body");
    EXPECT_NEAR(rectInWindow(accessory).right(), rectInWindow(container).right(), 0.5) << "at the trailing end";
    auto* row = find("disclosure-row");
    EXPECT_NEAR(rectInWindow(body).top(), rectInWindow(row).bottom() + 8, 1);
}

TEST_F(Views, ARowDisclosureTogglesFromAnywhereOnItsLabelRow)
{
    ASSERT_TRUE(load(R"(
        RowDisclosureGroup {
            objectName: "group"
            width: 400
            title: "Advanced"
            Text { objectName: "inside"; text: "Hidden until opened" }
        })"));
    auto* group = find("group");
    auto* label = find("row-disclosure-label");
    EXPECT_FALSE(shown(find("inside")));
    click(label, QPointF(label->width() - 10, label->height() / 2));  // blank space, far right
    EXPECT_TRUE(group->property("expanded").toBool());
    EXPECT_TRUE(shown(find("inside")));
    click(label, QPointF(label->width() - 10, label->height() / 2));
    EXPECT_FALSE(group->property("expanded").toBool()) << "two clicks leave it as it was";
    click(label, QPointF(30, label->height() / 2));  // on the title text
    EXPECT_TRUE(group->property("expanded").toBool());
}

TEST_F(Views, SettingTheTextFieldThroughAccessibilityActsLikeTyping)
{
    ASSERT_TRUE(load(R"(
        property string bound: "first"
        property string id: "meeting-title-field"
        AccessibleTextField {
            value: win.bound
            identifier: win.id
            placeholderText: "Title"
            onEdited: (text) => win.bound = text
        })"));
    auto* field = find("meeting-title-field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), "first");

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr);
    accessible->setText(QAccessible::Value, "set by automation");
    settle();
    EXPECT_EQ(m_window->property("bound").toString(), "set by automation");

    field->forceActiveFocus();
    QTest::keyClick(m_window.get(), Qt::Key_End);
    QTest::keyClick(m_window.get(), '!');
    EXPECT_EQ(m_window->property("bound").toString(), "set by automation!") << "typing updates it the same way";

    m_window->setProperty("bound", "from outside");
    EXPECT_EQ(field->property("text").toString(), "from outside");
    m_window->setProperty("id", "renamed");
    EXPECT_EQ(field->objectName(), "meeting-title-field") << "the identifier is fixed when the field is made";
}

TEST_F(Views, TheInspectorOpensAtItsIdealWidthOnce)
{
    ASSERT_TRUE(load(R"(
        property bool showInspector: false
        property int collapses: 0
        InspectorSplit {
            objectName: "split"
            anchors.fill: parent
            presented: win.showInspector
            minimumWidth: 200; idealWidth: 280; maximumWidth: 400
            onCollapsedByUser: { win.collapses++; win.showInspector = false }
            Rectangle { anchors.fill: parent; color: "white" }
            inspector: Rectangle { anchors.fill: parent; color: "lightgray" }
        })",
                     {}, {800, 400}));
    auto* inspector = find("inspector-split-inspector");
    EXPECT_FALSE(shown(inspector)) << "made with the flag off it starts collapsed";
    m_window->setProperty("showInspector", true);
    settle();
    EXPECT_TRUE(shown(inspector));
    EXPECT_DOUBLE_EQ(inspector->width(), 280);
    EXPECT_EQ(m_window->property("collapses").toInt(), 0);

    // The user drags the inspector below its minimum: a collapse the owner hears about.
    const QPoint handle(int(rectInWindow(inspector).left()) - 1, 200);
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, handle);
    for (int x = handle.x(); x <= 760; x += 20) {
        QTest::mouseMove(m_window.get(), QPoint(x, 200));
    }
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(760, 200));
    settle();
    EXPECT_EQ(m_window->property("collapses").toInt(), 1);
    EXPECT_FALSE(shown(inspector));

    // Opened again through the flag, then closed through it: no user collapse.
    m_window->setProperty("showInspector", true);
    settle();
    EXPECT_TRUE(shown(inspector));
    m_window->setProperty("showInspector", false);
    settle();
    EXPECT_EQ(m_window->property("collapses").toInt(), 1);
}

TEST_F(Views, UndoKeysActOnTheWindowsOwnUndoManager)
{
    ASSERT_TRUE(load(R"(
        property UndoManager undo: UndoManager {}
        UndoShortcuts { manager: win.undo })"));
    auto* undo = m_window->property("undo").value<UndoManager*>();
    ASSERT_NE(undo, nullptr);
    QObject target;
    int value = 1;
    undo->registerUndo(&target, [&](QObject& self, UndoManager::Filing filing) {
        value = 0;
        filing.registerUndo(&self, [&](QObject&, UndoManager::Filing) { value = 1; });
    });
    undo->setActionName("Change");
    m_window->requestActivate();
    QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(undo->canRedo());
    QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(value, 1);
}

TEST_F(Views, TheWindowHookRunsAfterShowingAndAgainOnUpdates)
{
    ASSERT_TRUE(load(R"(
        property var windows: []
        property int revision: 0
        WindowHook {
            configure: { const r = win.revision; return function(w) { win.windows.push(w.title + r) } }
        })"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_window->property("windows").toList().size() == 1; }, 30'000));
    m_window->setProperty("revision", 1);
    settle();
    m_window->setProperty("revision", 2);
    settle();
    EXPECT_EQ(m_window->property("windows").toStringList(), QStringList({"0", "1", "2"}));
}

TEST_F(Views, TheHelpBadgeShowsWhileHoveredAndTogglesOnClick)
{
    ASSERT_TRUE(load(R"(
        HelpBadge { objectName: "badge"; x: 20; y: 20; helpText: "Explains the setting." })"));
    auto* badge = find("badge");
    auto* popover = find<QObject>("help-badge-popover");
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(badge->property("text").toString(), "Help");
    EXPECT_FALSE(badge->property("showing").toBool());
    QMetaObject::invokeMethod(badge, "clicked");
    EXPECT_TRUE(badge->property("showing").toBool());
    EXPECT_TRUE(QTest::qWaitFor([&] { return popover->property("opened").toBool(); }, 30'000));
    QMetaObject::invokeMethod(badge, "clicked");
    EXPECT_FALSE(badge->property("showing").toBool());

    QTest::mouseMove(m_window.get(), rectInWindow(badge).center().toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return badge->property("showing").toBool(); }, 30'000));
    QTest::mouseMove(m_window.get(), QPoint(300, 300));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !badge->property("showing").toBool(); }, 30'000));
}

TEST_F(Views, ChipFlowPlacesItsChildrenAndFollowsTheWidth)
{
    ASSERT_TRUE(load(R"(
        property real flowWidth: 100
        ChipFlow {
            objectName: "flow"
            width: win.flowWidth
            spacing: 6
            Rectangle { objectName: "a"; implicitWidth: 40; implicitHeight: 20 }
            Rectangle { objectName: "b"; implicitWidth: 50; implicitHeight: 20 }
            Rectangle { objectName: "c"; implicitWidth: 30; implicitHeight: 24 }
        })"));
    EXPECT_EQ(find("b")->position(), QPointF(46, 0));
    EXPECT_EQ(find("c")->position(), QPointF(0, 26));
    EXPECT_DOUBLE_EQ(find("flow")->property("contentHeight").toDouble(), 50);
    m_window->setProperty("flowWidth", 300);
    settle();
    EXPECT_EQ(find("c")->position(), QPointF(102, 0));
    EXPECT_DOUBLE_EQ(find("flow")->property("contentHeight").toDouble(), 24);
}

// Every component in one window, drawn: each leaves visible pixels. With
// TALLYHOLLOW_SCREENSHOT_DIR set the picture is kept there, to be looked at.
TEST_F(CommandViews, TheGalleryDrawsEveryComponent)
{
    ObjectCommandsModel commands({{command("Rename")}, {command("Delete")}}, ObjectCommandPresentation::glyphs);
    Toast shownToast;
    shownToast.message = "3 meetings moved to Archive";
    shownToast.action = ToastAction{"Undo", [] {}};
    ToastCenter center(std::make_shared<ManualScheduler>(), std::make_shared<RecordingAnnouncer>());
    center.show(shownToast);
    ASSERT_TRUE(load(R"(
        property var commands
        property ToastCenter center
        color: Theme.system.window
        ColumnLayout {
            x: 16; y: 16; width: 568; spacing: 12
            SectionNotice {
                objectName: "g-notice"; Layout.fillWidth: true
                message: "The voice profile still needs an update."; detail: "Saved with the transcript."
                actions: [ NoticeAction { title: "Try Again" } ]
            }
            SectionNotice {
                objectName: "g-quiet"; Layout.fillWidth: true; tone: NoticeTone.Quiet
                message: "Not used while Processing is Record only."
            }
            RowLayout {
                spacing: 16
                StatusLine { objectName: "g-ready"; tone: StatusTone.Ready; text: "Ready" }
                StatusLine { tone: StatusTone.Attention; text: "Needs attention" }
                StatusLine { tone: StatusTone.Failed; text: "Failed" }
                StatusLine { tone: StatusTone.InProgress; text: "Working" }
                StatusLine { tone: StatusTone.Neutral; symbol: "info.circle"; text: "Neutral" }
            }
            RowLayout {
                spacing: 10
                CapsuleTag { objectName: "g-tag"; title: "Default" }
                CopyButton { title: "Copy Code"; text: "ABC"; a11yID: "g-copy" }
                HelpBadge { objectName: "g-help"; helpText: "Explains." }
                ObjectCommandMenu { a11yID: "g-more"; commands: win.commands }
                UpdateGlyph { objectName: "g-glyph"; size: 24; color: Theme.primary }
                GeneratedOutputDisclosure { kind: DisclosureKind.Summary }
            }
            ChipFlow {
                objectName: "g-chips"; Layout.fillWidth: true; Layout.preferredHeight: contentHeight; spacing: 6
                Repeater { model: ["Ann", "Bo Lindqvist", "Cy", "Dana", "Kubernetes", "k8s", "Standup"]
                    CapsuleTag { required property string modelData; title: modelData } }
            }
            RowDisclosureGroup { objectName: "g-disclosure"; Layout.fillWidth: true; title: "Advanced"; expanded: true
                Text { text: "Disclosed content"; color: Theme.secondary } }
            AccessibleTextField { identifier: "g-field"; value: "Weekly sync"; Layout.preferredWidth: 240 }
            Rectangle {
                Layout.fillWidth: true; implicitHeight: 27; color: Theme.quaternaryFill
                ListFooterBar {
                    objectName: "g-footer"; anchors.fill: parent
                    add: FooterAction { name: "Add"; a11yID: "g-add" }
                    remove: FooterAction { name: "Remove"; a11yID: "g-remove" }
                    duplicate: FooterAction { name: "Duplicate"; a11yID: "g-dup" }
                    menuA11yID: "g-footer-more"; menuCommands: win.commands
                    Text { text: "3 workspaces"; font.pixelSize: 11; color: Theme.secondary }
                }
            }
            EmptyState { objectName: "g-empty"; Layout.fillWidth: true; Layout.preferredHeight: 150
                title: "No Meetings"; systemImage: "info.circle"; message: "Meetings you record appear here."
                Button { text: "Record" } }
        }
        ToastHostView { anchors.fill: parent; center: win.center; reduceMotion: true }
    )",
                     {{"commands", QVariant::fromValue(&commands)}, {"center", QVariant::fromValue(&center)}}, {600, 720}));
    const QImage picture = m_window->grabWindow();
    ASSERT_FALSE(picture.isNull());
    const QColor background = picture.pixelColor(2, 2);
    for (const char* name : {"g-notice", "g-quiet", "g-ready", "g-tag", "g-copy", "g-help", "g-more", "g-glyph",
                             "g-chips", "g-disclosure", "g-field", "g-footer", "g-empty", "toast"}) {
        SCOPED_TRACE(name);
        auto* item = find(name);
        ASSERT_NE(item, nullptr);
        const QRect area = rectInWindow(item).toAlignedRect().intersected(picture.rect());
        ASSERT_FALSE(area.isEmpty());
        int drawn = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                drawn += picture.pixelColor(x, y) != background;
            }
        }
        EXPECT_GT(drawn, 10);
    }
    if (const QString folder = qEnvironmentVariable("TALLYHOLLOW_SCREENSHOT_DIR"); !folder.isEmpty()) {
        picture.save(folder + "/ui-gallery.png");
    }
    m_window.reset();  // before the centre it shows
}

}  // namespace
