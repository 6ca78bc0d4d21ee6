// What assistive technology reads of a disabled Qt Quick control: it must say disabled, while
// keeping everything Qt Quick reports of it.
#include "Support/UI/QuickDisabledState.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QuickDisabledState : public ::testing::Test {
protected:
    void SetUp() override
    {
        installQuickDisabledState();
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\n"
                          "Window {\n"
                          "  property bool doneEnabled: false\n"
                          "  property bool rowEnabled: true\n"
                          "  Row {\n"
                          "    objectName: \"row\"; enabled: rowEnabled\n"
                          "    Button { objectName: \"done\"; text: \"Done\"; enabled: doneEnabled }\n"
                          "    Button { objectName: \"cancel\"; text: \"Cancel\" }\n"
                          "  }\n"
                          "}\n",
                          QUrl(QStringLiteral("file:///quick-disabled-state-test.qml")));
        m_window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(m_window) << component.errorString().toStdString();
        // As when a screen reader starts listening: Qt Quick controls make themselves accessible.
        QAccessible::setActive(true);
    }

    void TearDown() override
    {
        m_window.reset();
        QAccessible::setActive(false);
    }

    QAccessibleInterface* accessible(const char* name) const
    {
        return QAccessible::queryAccessibleInterface(m_window->findChild<QQuickItem*>(QString::fromLatin1(name)));
    }

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(QuickDisabledState, ControlsSayDisabledExactlyWhileNotEnabled)
{
    struct Case {
        const char* step;
        bool doneEnabled, rowEnabled;
        bool doneDisabled, cancelDisabled;
    };
    const Case cases[] = {
        {"Done disabled by itself", false, true, true, false},
        {"Done enabled", true, true, false, false},
        {"both disabled through their row", true, false, true, true},
        {"row enabled again", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        m_window->setProperty("doneEnabled", c.doneEnabled);
        m_window->setProperty("rowEnabled", c.rowEnabled);
        ASSERT_NE(accessible("done"), nullptr);
        EXPECT_EQ(accessible("done")->state().disabled, c.doneDisabled);
        EXPECT_EQ(accessible("cancel")->state().disabled, c.cancelDisabled);
    }
}

TEST_F(QuickDisabledState, KeepsWhatQtQuickReports)
{
    QAccessibleInterface* done = accessible("done");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->role(), QAccessible::Button);
    EXPECT_NE(done->actionInterface(), nullptr);
    // One interface per item, whichever way it is reached: a second would give it two identities.
    EXPECT_EQ(accessible("done"), done);
    QAccessibleInterface* parent = done->parent();
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->child(parent->indexOfChild(done)), done);
}

}  // namespace

