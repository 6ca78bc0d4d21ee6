#include "Meetings/UI/TerminologySuggestionCoordinator.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

std::vector<TerminologyEntry> sixTerms()
{
    std::vector<TerminologyEntry> entries;
    for (int i = 1; i <= 6; ++i) {
        entries.push_back({"t" + std::to_string(i), "Kube" + std::string(std::size_t(i), 'x'), {}});
    }
    entries[0].variants.push_back({"v", "kubex spelled"});
    return entries;
}

QQuickItem* findNamedItem(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findNamedItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Rows of the popup: its delegates, found by their type in the overlay's item tree.
int rowCount(QQuickItem* root)
{
    int count = 0;
    for (QQuickItem* child : root->childItems()) {
        if (QByteArray(child->metaObject()->className()).contains("ItemDelegate") && child->isVisible()) {
            ++count;
        }
        count += rowCount(child);
    }
    return count;
}

TEST(TerminologySuggestionFieldView, TypingListsAtMostFiveTermsAndChoosingOneFillsTheField)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    TerminologySuggestionCoordinator coordinator;
    coordinator.setSelectedText("kubex spelled");
    coordinator.replaceSuggestionSourceIfNeeded(std::make_shared<TranscriptCorrectionSuggestionSource>(
        []() -> QCoro::Task<std::vector<TerminologyEntry>> { co_return sixTerms(); }));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tallyhollow.Meetings\n"
                      "Window { visible: true; width: 400; height: 400\n"
                      "  required property var c\n"
                      "  TerminologySuggestionTextField { coordinator: c; width: 300 } }\n",
                      QUrl(QStringLiteral("file:///field-test.qml")));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{"c", QVariant::fromValue(&coordinator)}})));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QQuickItem* field = findNamedItem(window->contentItem(), "meetings-correction-field");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("placeholderText").toString(), "Enter the correct spelling");
    field->forceActiveFocus();
    for (const char key : std::string_view("kube")) {
        QTest::keyClick(window.get(), key);
    }
    QTest::qWait(50);
    EXPECT_EQ(coordinator.text(), "kube");
    ASSERT_EQ(coordinator.suggestions().size(), 5u);
    EXPECT_EQ(rowCount(window->contentItem()), 5);

    ASSERT_TRUE(QMetaObject::invokeMethod(&coordinator, "choose", Q_ARG(int, 0)));
    QTest::qWait(50);
    EXPECT_EQ(field->property("text").toString(), "Kubex");
    EXPECT_EQ(rowCount(window->contentItem()), 0);
}

}  // namespace
