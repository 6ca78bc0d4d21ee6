// The setup window walked by keyboard alone: Return presses the primary button, Tab reaches
// every control, Space presses the focused one.
#include "SetupGuideFixture.h"

#include "EventLoopWait.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SetupWizardPlugin)

namespace {

using setuptest::SetupGuideFixture;
using Step = SetupGuideModel::Step;

class Keyboard : public ::testing::Test {
protected:
    Keyboard() { m_engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    void open()
    {
        m_model = std::make_unique<SetupGuideModel>(m_fixture.services());
        m_model->start();
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Tallyhollow.SetupWizard\n"
                          "Window { id: w; required property var bound; visible: true\n"
                          "  width: 520; height: content.implicitHeight\n"
                          "  SetupGuideRoot { id: content; guide: w.bound } }\n",
                          QUrl(QStringLiteral("file:///setup-keyboard-test.qml")));
        QObject* created = component.createWithInitialProperties({{"bound", QVariant::fromValue(m_model.get())}});
        ASSERT_NE(created, nullptr) << component.errorString().toStdString();
        m_window.reset(qobject_cast<QQuickWindow*>(created));
        m_window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    void press(Qt::Key key)
    {
        QTest::keyClick(m_window.get(), key);
        QCoreApplication::processEvents();
    }

    void type(const char* text)
    {
        for (const char* c = text; *c; ++c) {
            QTest::keyClick(m_window.get(), *c);
        }
        QCoreApplication::processEvents();
    }

    // Tabs until the control named `name` holds the focus; false when the Tab order never reaches it.
    bool tabTo(const char* name)
    {
        for (int i = 0; i < 40; ++i) {
            QQuickItem* focused = m_window->activeFocusItem();
            if (focused && focused->objectName() == QLatin1String(name)) {
                return true;
            }
            press(Qt::Key_Tab);
        }
        return false;
    }

    // The visible item named `name` below `root`, by the item tree (Loader content included).
    static QQuickItem* findItem(QQuickItem* root, QLatin1String name)
    {
        for (QQuickItem* child : root->childItems()) {
            if (child->isVisible() && child->objectName() == name) {
                return child;
            }
            if (QQuickItem* found = findItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    SetupGuideFixture m_fixture;
    QQmlEngine m_engine;
    std::unique_ptr<SetupGuideModel> m_model;
    std::unique_ptr<QQuickWindow> m_window;
};

}  // namespace

TEST_F(Keyboard, ReturnWalksTheGuideToDone)
{
    for (const bool transfer : {true, false}) {
        SCOPED_TRACE(transfer);
        m_fixture.transferService->available = transfer;
        m_fixture.dismissals = 0;
        open();
        std::vector<Step> seen {m_model->step()};
        for (int i = 0; i < 6 && m_fixture.dismissals == 0; ++i) {
            press(Qt::Key_Return);
            if (m_fixture.dismissals == 0) {
                seen.push_back(m_model->step());
            }
        }
        EXPECT_EQ(seen.size(), transfer ? 5u : 4u);
        EXPECT_EQ(m_fixture.dismissals, 1);
        EXPECT_EQ(m_fixture.mainRequests, transfer ? 1 : 2);
        EXPECT_TRUE(m_fixture.settings->setupGuide().isComplete());
        m_window.reset();
    }
}

// Return stands for the primary button: while that button is disabled, Return does nothing.
TEST_F(Keyboard, ReturnLeavesADisabledPrimaryButtonAlone)
{
    open();
    for (const char* name : {"setup-continue", "setup-done"}) {
        SCOPED_TRACE(name);
        QQuickItem* primary = nullptr;
        while ((primary = findItem(m_window->contentItem(), QLatin1String(name))) == nullptr) {
            press(Qt::Key_Return);
            ASSERT_EQ(m_fixture.dismissals, 0);
        }
        const Step before = m_model->step();
        primary->setEnabled(false);
        press(Qt::Key_Return);
        EXPECT_EQ(m_model->step(), before);
        EXPECT_EQ(m_fixture.dismissals, 0);
        primary->setEnabled(true);
        press(Qt::Key_Return);
        if (QLatin1String(name) == QLatin1String("setup-done")) {
            EXPECT_EQ(m_fixture.dismissals, 1);
        } else {
            EXPECT_NE(m_model->step(), before);
        }
    }
}

TEST_F(Keyboard, EveryControlIsInTheTabOrder)
{
    open();
    press(Qt::Key_Return);  // outcome
    EXPECT_TRUE(tabTo("setup-allow-notifications"));
    EXPECT_TRUE(tabTo("setup-launch-at-login"));
    EXPECT_TRUE(tabTo("setup-back"));
    press(Qt::Key_Space);
    EXPECT_EQ(m_model->step(), Step::Device);
    while (m_model->step() != Step::Transfer) {
        press(Qt::Key_Return);
    }
    EXPECT_TRUE(tabTo("get-transfer-code-button"));
    while (m_model->step() != Step::Depth) {
        press(Qt::Key_Return);
    }
    // Space chooses a depth row.
    ASSERT_TRUE(tabTo("setup-depth-0"));
    press(Qt::Key_Space);
    EXPECT_EQ(m_fixture.settings->processingDepth(), ProcessingDepth::recordOnly);
    ASSERT_TRUE(tabTo("setup-depth-3"));
    press(Qt::Key_Space);
    EXPECT_EQ(m_fixture.settings->processingDepth(), ProcessingDepth::protocolFull);
    EXPECT_TRUE(tabTo("setup-summary-download"));
    EXPECT_TRUE(tabTo("setup-done"));
}

TEST_F(Keyboard, RestorePageByKeyboard)
{
    m_fixture.archiveFailed = true;
    m_fixture.unlockOutcome = {VaultUnlockOutcome::Kind::wrongCode};
    open();
    ASSERT_TRUE(tabTo("transfer-code-field"));
    type("abcde fgh1k mnpqr stvwx");
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return m_model->hasRestoreProblem(); }));
    EXPECT_EQ(m_fixture.unlockedWith, std::vector<std::string> {"ABCDEFGH1KMNPQRSTVWX"});
    EXPECT_EQ(m_fixture.relaunches, 0);

    ASSERT_TRUE(tabTo("setup-skip-restore"));
    press(Qt::Key_Space);
    EXPECT_EQ(m_model->page(), SetupGuideModel::Page::Guide);
    EXPECT_EQ(m_model->step(), Step::Device);
    EXPECT_EQ(m_fixture.unlockedWith.size(), 1u);  // skipping tries nothing

    // The guide after the restore page still answers to Return.
    ASSERT_TRUE(waitUntil([&] { return m_window->findChild<QQuickItem*>(QStringLiteral("setup-guide")) != nullptr; }));
    press(Qt::Key_Return);
    EXPECT_EQ(m_model->step(), Step::Outcome);
}

TEST_F(Keyboard, AnUnlockByReturnRelaunches)
{
    m_fixture.archiveFailed = true;
    open();
    ASSERT_TRUE(tabTo("transfer-code-field"));
    type("ABCDE-FGH1K-MNPQR-STVWX");
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return m_fixture.relaunches == 1; }));
    EXPECT_FALSE(m_model->hasRestoreProblem());
}
