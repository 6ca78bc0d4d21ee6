// The import picker offscreen: its summary line and what Add and Cancel hand on.
#include "Audio/UI/ImportPickerModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Tallyhollow_AudioPlugin)

namespace {

QList<QUrl> urls(std::initializer_list<const char*> paths)
{
    QList<QUrl> list;
    for (const char* path : paths) list << QUrl::fromLocalFile(QString::fromUtf8(path));
    return list;
}

TEST(ImportPickerModel, SummaryFollowsTheSelectionAndNotifiesOnlyOnChange)
{
    ImportPickerModel model(std::string("Personal"), true);
    EXPECT_EQ(model.title(), "Select Audio or Video Files");
    ASSERT_EQ(model.nameFilters().size(), 1);
    for (const char* glob : {"*.wav", "*.m4a", "*.mov", "*.mkv"}) {
        EXPECT_TRUE(model.nameFilters().front().contains(QLatin1String(glob))) << glob;
    }
    EXPECT_FALSE(ImportPickerModel(std::nullopt, false).nameFilters().front().contains(QLatin1String("*.mkv")));

    QSignalSpy changed(&model, &ImportPickerModel::summaryChanged);
    EXPECT_EQ(model.summary(), " ");
    model.setSelection(urls({"/r/a_mix.wav"}));
    model.setSelection(urls({"/r/./a_mix.wav"}));  // the same line: no second notification
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.summary(), "1 paired recording → 1 meeting in Personal");

    QSignalSpy chosen(&model, &ImportPickerModel::chosen);
    model.add();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.front().front().toStringList(), QStringList{"/r/a_mix.wav"});
}

TEST(ImportOpenPanel, TheSummaryLineComesBeforeAnythingIsQueued)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ImportPickerModel model(std::nullopt, true);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Audio\n"
                      "ApplicationWindow { width: 560; height: 240; visible: true\n"
                      "  required property var bound\n"
                      "  ImportOpenPanel { objectName: 'panel'; anchors.fill: parent; picker: bound }\n}\n",
                      QUrl(QStringLiteral("file:///import-panel-test.qml")));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    std::unique_ptr<QQuickWindow> window(
        qobject_cast<QQuickWindow*>(component.createWithInitialProperties({{"bound", QVariant::fromValue(&model)}})));
    ASSERT_TRUE(window);
    auto* panel = window->findChild<QQuickItem*>(QStringLiteral("panel"));
    ASSERT_TRUE(panel);

    QSignalSpy chosen(&model, &ImportPickerModel::chosen);
    QSignalSpy cancelled(&model, &ImportPickerModel::cancelled);
    QMetaObject::invokeMethod(panel, "confirm", Q_ARG(QVariant, QVariant::fromValue(urls({"/r/a_app.wav", "/r/a_mic.wav", "/r/b.m4a"}))));
    auto* confirmation = window->findChild<QObject*>(QStringLiteral("import-confirmation"));
    ASSERT_TRUE(confirmation);
    EXPECT_TRUE(QTest::qWaitFor([&] { return confirmation->property("opened").toBool(); }, 30'000));
    auto* summary = window->findChild<QObject*>(QStringLiteral("import-summary"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->property("text").toString(), "1 paired recording + 1 single file → 2 meetings");
    EXPECT_EQ(chosen.count(), 0);
    if (const char* shot = std::getenv("TALLYHOLLOW_SCREENSHOT")) window->grabWindow().save(QString::fromUtf8(shot));

    QMetaObject::invokeMethod(window->findChild<QObject*>(QStringLiteral("import-add-button")), "clicked");
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.count() == 1; }, 30'000));
    EXPECT_EQ(chosen.front().front().toStringList(), (QStringList{"/r/a_app.wav", "/r/a_mic.wav", "/r/b.m4a"}));

    QMetaObject::invokeMethod(panel, "confirm", Q_ARG(QVariant, QVariant::fromValue(urls({"/r/x.wav"}))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return confirmation->property("opened").toBool(); }, 30'000));
    QMetaObject::invokeMethod(window->findChild<QObject*>(QStringLiteral("import-cancel-button")), "clicked");
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancelled.count() == 1; }, 30'000));
    EXPECT_EQ(chosen.count(), 1);
}

}  // namespace
