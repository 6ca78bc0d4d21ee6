// With no keyring on the session bus (the test points the bus at nothing): a key the user
// types must not vanish silently.
#include "Settings/UI/ApiKeyFieldModel.h"
#include "Support/SerialQueue.h"

#include "SettingsTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)

namespace {

TEST(KeyringUnavailable, SavingAnApiKeyReportsWhy)
{
    SettingsFolder folder;
    const auto settings = folder.openSettings();
    const auto saved = settings->setOpenAIAPIKey(QStringLiteral("sk-typed"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, KeychainError::Kind::unavailable);
    EXPECT_NE(saved.error().userMessage().find("no keyring"), std::string::npos);

    const auto cleared = settings->setOpenAIAPIKey(QString());
    ASSERT_FALSE(cleared) << "a key that could not be deleted is not reported as gone";
    EXPECT_EQ(cleared.error().operation, KeychainError::Operation::remove);
    EXPECT_EQ(settings->openAIAPIKey(), QString()) << "reads as no key";
}

TEST(KeyringUnavailable, TheKeyFieldShowsTheFailedSave)
{
    SettingsFolder folder;
    const auto settings = folder.openSettings();
    SerialQueue keyring("keyring");
    ApiKeyFieldModel model(*settings, APIKeyAccount::askChatAPIKey, keyring);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import Tallyhollow.Settings\nApiKeyField {}", QUrl(QStringLiteral("qrc:/test/Field.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> field(component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}}));
    ASSERT_TRUE(field) << component.errorString().toStdString();

    QSignalSpy finished(&model, &ApiKeyFieldModel::saveFinished);
    QObject* text = field->findChild<QObject*>(QStringLiteral("apiKeyTextField"));
    ASSERT_NE(text, nullptr);
    text->setProperty("text", QStringLiteral("sk-typed"));
    QMetaObject::invokeMethod(text, "editingFinished");
    // The save may finish before the wait begins (the signal then comes from inside the call above).
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 60000));  // the bound only catches a hang
    EXPECT_FALSE(finished.at(0).at(0).toBool());

    QObject* error = field->findChild<QObject*>(QStringLiteral("apiKeyErrorLabel"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->property("visible").toBool());
    EXPECT_EQ(error->property("text").toString(), model.errorText());
    EXPECT_TRUE(model.errorText().contains(QStringLiteral("couldn't be saved")));
    EXPECT_EQ(model.text(), QString()) << "not shown as stored";
}

}  // namespace
