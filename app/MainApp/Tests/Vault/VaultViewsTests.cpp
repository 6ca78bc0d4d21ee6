// The vault's QML screens, offscreen, driven through their controls.
#include "Vault/LockedArchive.h"
#include "Vault/MeetingTransfer.h"
#include "Vault/UI/LockedMeetingsModel.h"
#include "Vault/UI/SecretClipboard.h"
#include "Vault/UI/TransferSettingsModel.h"
#include "Vault/UI/VaultScreens.h"

#include "TemporaryFolder.h"
#include "VaultTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <atomic>

Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)

namespace {

using namespace std::chrono_literals;

class Views : public ::testing::Test {
protected:
    Views() { m_engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    // A window holding one of the module's views, with `model` as its required property. The
    // fixture keeps the model until after the window is gone.
    template <class Model>
    Model* show(const char* view, const char* property, std::unique_ptr<Model> owned)
    {
        m_window.reset();
        Model* model = owned.get();
        m_model = std::move(owned);
        const QByteArray source = QByteArray("import QtQuick\nimport QtQuick.Controls\nimport Tallyhollow.Vault\n"
                                             "ApplicationWindow { width: 900; height: 700; visible: true\n"
                                             "  required property var bound\n  ")
            + view + " { anchors.fill: parent; " + property + ": bound }\n}\n";
        QQmlComponent component(&m_engine);
        component.setData(source, QUrl(QStringLiteral("file:///vault-views-test.qml")));
        if (component.isError()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        QObject* created = component.createWithInitialProperties({{"bound", QVariant::fromValue(model)}});
        EXPECT_NE(created, nullptr) << component.errorString().toStdString();
        m_window.reset(qobject_cast<QQuickWindow*>(created));
        return m_window ? model : nullptr;
    }
    template <class T = QQuickItem>
    T* find(const char* name) const
    {
        return m_window ? m_window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    static void click(QObject* button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->property("enabled").toBool());
        QMetaObject::invokeMethod(button, "clicked");
    }
    static bool shown(QQuickItem* item) { return item && item->isVisible(); }
    // With TALLYHOLLOW_SCREENSHOT_DIR set, keeps a picture of the window there, to be looked at.
    void keepPicture(const char* name) const
    {
        const QString folder = qEnvironmentVariable("TALLYHOLLOW_SCREENSHOT_DIR");
        if (!folder.isEmpty() && m_window) {
            QTest::qWait(100);
            m_window->grabWindow().save(folder + "/" + name + ".png");
        }
    }

    TemporaryFolder m_folder;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_model;
    std::unique_ptr<QQuickWindow> m_window;  // last: goes before its model
};

TEST_F(Views, LockedMeetingsUnlocksOnlyAParsableCodeAndShowsTheProblem)
{
    std::atomic<int> unlockCalls = 0;
    std::atomic<bool> succeed = false;
    bool unlocked = false;
    LockedMeetingsModel::Actions actions;
    actions.unlock = [&](const TransferCode&) {
        ++unlockCalls;
        return VaultUnlockOutcome{succeed ? VaultUnlockOutcome::Kind::unlocked : VaultUnlockOutcome::Kind::wrongCode, {}};
    };
    actions.onUnlocked = [&] { unlocked = true; };
    actions.setAside = [] { return true; };
    LockedMeetingsModel* shownModel = show(
        "LockedMeetingsView", "model", std::make_unique<LockedMeetingsModel>(MeetingsVaultFailure::keyMissingButVaultExists, actions));
    ASSERT_TRUE(shownModel);
    LockedMeetingsModel& model = *shownModel;

    EXPECT_EQ(find("locked-meetings-title")->property("text").toString(), "Your meetings are locked");
    // The lock is a drawing, from the theme or our own, never a glyph a font may lack.
    EXPECT_FALSE(find("locked-meetings-icon")->property("isNull").toBool());
    EXPECT_TRUE(shown(find("locked-meetings-paused")));
    EXPECT_TRUE(shown(find("transfer-code-field")));
    EXPECT_TRUE(shown(find("set-aside-meetings-button")));
    EXPECT_FALSE(shown(find("locked-meetings-restart-button")));
    auto* unlock = find("unlock-meetings-button");
    EXPECT_FALSE(unlock->property("enabled").toBool());

    find("transfer-code-field")->setProperty("text", "abcde fghjk mnpqr stvwx");
    QMetaObject::invokeMethod(find("transfer-code-field"), "textEdited");
    EXPECT_TRUE(unlock->property("enabled").toBool());
    click(unlock);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(find("transfer-code-problem")); }, 30'000));
    EXPECT_EQ(find("status-line-text")->property("text").toString(),
              "That code did not unlock these meetings. Check it and try again.");
    keepPicture("vault-locked-meetings");
    EXPECT_EQ(model.typed(), "abcde fghjk mnpqr stvwx") << "the field keeps the text to correct it";
    EXPECT_FALSE(unlocked);

    // Return with text that is no code only clears the message.
    model.setTyped("not a code");
    QMetaObject::invokeMethod(find("transfer-code-field"), "accepted");
    EXPECT_FALSE(shown(find("transfer-code-problem")));
    EXPECT_EQ(unlockCalls, 1);

    succeed = true;
    model.setTyped("ABCDE-FGHJK-MNPQR-STVWX");
    click(unlock);
    EXPECT_TRUE(QTest::qWaitFor([&] { return unlocked; }, 30'000));
    EXPECT_EQ(unlockCalls, 2);
}

TEST_F(Views, LockedMeetingsSetsAsideOnlyAfterConfirmation)
{
    std::atomic<int> setAsideCalls = 0;
    bool relaunched = false;
    LockedMeetingsModel::Actions actions;
    actions.unlock = [](const TransferCode&) { return VaultUnlockOutcome{VaultUnlockOutcome::Kind::noEnvelope, {}}; };
    actions.setAside = [&] { ++setAsideCalls; return true; };
    actions.onSetAside = [&] { relaunched = true; };
    ASSERT_TRUE(show("LockedMeetingsView", "model",
                     std::make_unique<LockedMeetingsModel>(MeetingsVaultFailure::vaultUnreadable, actions)));

    click(find("set-aside-meetings-button"));
    auto* dialog = find<QObject>("set-aside-confirmation");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 30'000));
    EXPECT_EQ(dialog->property("title").toString(), "Continue without these meetings?");
    EXPECT_EQ(setAsideCalls, 0);
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_TRUE(QTest::qWaitFor([&] { return relaunched; }, 30'000));
    EXPECT_EQ(setAsideCalls, 1);
}

TEST_F(Views, RestartCasesOfferRestartAndQuitAsTheFailureAllows)
{
    struct Case {
        MeetingsVaultFailure failure;
        bool quit;
    };
    for (const Case c : {Case{MeetingsVaultFailure::migrationFailed, false},
                         Case{MeetingsVaultFailure::authenticationDeclined, true},
                         Case{MeetingsVaultFailure::archiveFromNewerVersion, true}}) {
        SCOPED_TRACE(toString(c.failure));
        int restarts = 0, quits = 0;
        LockedMeetingsModel::Actions actions;
        actions.setAside = [] { return true; };
        actions.onRestart = [&] { ++restarts; };
        actions.onQuit = [&] { ++quits; };
        ASSERT_TRUE(show("LockedMeetingsView", "model", std::make_unique<LockedMeetingsModel>(c.failure, actions)));
        EXPECT_FALSE(shown(find("transfer-code-field")));
        EXPECT_FALSE(shown(find("set-aside-meetings-button")));
        EXPECT_TRUE(shown(find("locked-meetings-restart-button")));
        EXPECT_EQ(shown(find("locked-meetings-quit-button")), c.quit);
        click(find("locked-meetings-restart-button"));
        EXPECT_EQ(restarts, 1);
        if (c.quit) {
            click(find("locked-meetings-quit-button"));
            EXPECT_EQ(quits, 1);
        }
    }
}

class TransferViews : public Views {
protected:
    std::unique_ptr<TransferSettingsModel> settings(std::optional<LockedArchive::Entry> setAside = std::nullopt)
    {
        TransferSettingsModel::Inputs inputs;
        inputs.transfer = std::make_shared<MeetingTransfer>(std::make_shared<InMemoryVaultKeyProvider>(m_root),
                                                            TransferEnvelopeStore(envelope()));
        if (setAside) {
            inputs.findSetAside = [setAside] { return setAside; };
        }
        inputs.dataFolder = m_folder / "data";
        inputs.home = m_folder.path();
        TransferSettingsModel::Actions actions;
        actions.onSaved = [this] { ++m_saved; };
        actions.putBack = [this] { ++m_putBacks; return true; };
        actions.onPutBack = [this] { ++m_relaunches; };
        actions.showFolder = [this](const std::filesystem::path& folder) { m_shownFolder = folder; };
        return std::make_unique<TransferSettingsModel>(std::move(inputs), std::move(actions));
    }
    std::filesystem::path envelope() const { return m_folder / "transfer-envelope.json"; }
    QQuickItem* sheetItem(const char* name) const
    {
        return find(name);
    }

    const VaultRootKey m_root = vaulttest::keyFromSeed(61);
    int m_saved = 0;
    std::atomic<int> m_putBacks = 0;
    int m_relaunches = 0;
    std::filesystem::path m_shownFolder;
};

TEST_F(TransferViews, TheSheetStoresTheEnvelopeOnlyOnceTheCodeIsSaved)
{
    TransferSettingsModel* model = show("TransferSettingsSection", "model", settings());
    ASSERT_TRUE(model);
    EXPECT_EQ(find("transfer-data-folder")->property("text").toString(), "~/data");
    click(find("transfer-show-folder-button"));
    EXPECT_EQ(m_shownFolder, m_folder / "data");
    EXPECT_FALSE(shown(find("transfer-code-saved-row")));

    click(find("get-transfer-code-button"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(sheetItem("transfer-code-done-button")); }, 30'000));
    const QString grouped = sheetItem("transfer-code-text")->property("text").toString();
    EXPECT_EQ(grouped.size(), 23);
    EXPECT_FALSE(sheetItem("transfer-code-done-button")->property("enabled").toBool());

    QGuiApplication::clipboard()->setText("something older");
    click(sheetItem("copy-transfer-code-button"));
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), grouped);
    EXPECT_EQ(copied->data("x-kde-passwordManagerHint"), "secret");
    keepPicture("vault-transfer-code-sheet");

    sheetItem("transfer-code-saved-toggle")->setProperty("checked", true);
    QMetaObject::invokeMethod(sheetItem("transfer-code-saved-toggle"), "toggled");
    click(sheetItem("transfer-code-done-button"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->sheet() == nullptr; }, 30'000));
    EXPECT_EQ(m_saved, 1);
    EXPECT_TRUE(shown(find("transfer-code-saved-row")));
    EXPECT_TRUE(shown(find("transfer-code-saved-mark")));
    EXPECT_FALSE(find("transfer-code-saved-mark")->property("isNull").toBool());
    EXPECT_FALSE(shown(find("get-transfer-code-button")));
    const auto code = TransferCode::parse(grouped.toStdString());
    ASSERT_TRUE(code);
    EXPECT_EQ(TransferEnvelope::open(vaulttest::readText(envelope()), *code), m_root);
}

TEST_F(TransferViews, AnEnvelopeThatAppearedMeanwhileKeepsTheSheetOpen)
{
    TransferSettingsModel* model = show("TransferSettingsSection", "model", settings());
    ASSERT_TRUE(model);
    click(find("get-transfer-code-button"));
    TransferCodeSheetModel* sheet = model->sheet();
    ASSERT_NE(sheet, nullptr);
    vaulttest::writeText(envelope(), "copied in from elsewhere");

    sheet->setSavedTheCode(true);
    sheet->done();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->hasProblem(); }, 30'000));
    EXPECT_EQ(sheet->problem(), "A transfer code was already saved on this computer.");
    EXPECT_EQ(model->sheet(), sheet);
    EXPECT_TRUE(sheet->canFinish()) << "the checkbox stays ticked and Done can be pressed again";
    EXPECT_EQ(vaulttest::readText(envelope()), "copied in from elsewhere");
    EXPECT_EQ(m_saved, 0);

    const QString first = sheet->groupedCode();
    sheet->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->sheet() == nullptr; }, 30'000));
    model->getTransferCode();
    ASSERT_NE(model->sheet(), nullptr);
    EXPECT_NE(model->sheet()->groupedCode(), first) << "every press draws a new code";
}

TEST_F(TransferViews, SetAsideMeetingsCanBePutBackAfterConfirmation)
{
    ASSERT_TRUE(show("TransferSettingsSection", "model",
                     settings(LockedArchive::Entry{m_folder / "data" / "vault.locked-by-hand", "by-hand"})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find("put-back-row")); }, 30'000));
    EXPECT_EQ(find("set-aside-on")->property("text").toString(), "by-hand");
    keepPicture("vault-put-back-row");

    click(find("put-back-meetings-button"));
    auto* dialog = find<QObject>("put-back-confirmation");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("title").toString(), "Put these meetings back?");
    EXPECT_EQ(m_putBacks, 0);
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_relaunches == 1; }, 30'000));
    EXPECT_EQ(m_putBacks, 1);
}

// Opening Settings lists the data folder's parent for set-aside meetings: on a worker, so the
// window never waits on the disk. The row comes once the folder is found.
TEST(TransferSettingsWiring, TheSetAsideFolderIsLookedUpOffTheGUIThread)
{
    TemporaryFolder home;
    const AppPaths paths = AppPaths::resolve({{AppPaths::dataDirVariable, (home / "data").string()}},
                                             PlatformFolders::fromSystem({{"HOME", home.path().string()}}));
    const MeetingsStoreLayout layout = MeetingsStoreLayout::from(paths);
    std::filesystem::create_directories(layout.vault.parent_path() / "vault.locked-20250304T140500Z");

    auto model = VaultScreens::transferSettingsModel(VaultComposition::keyless(TransferEnvelopeStore(paths.transferEnvelope)),
                                                     paths, false, {}, {});
    EXPECT_FALSE(model->showsPutBack()) << "looked up before the model was handed back";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->showsPutBack(); }, 30'000));
    EXPECT_FALSE(model->setAsideOn().isEmpty());
}

TEST(SecretClipboard, MarksTheTextSecretAndReplacesWhatWasThere)
{
    QGuiApplication::clipboard()->setText("older");
    ASSERT_TRUE(SecretClipboard::write("ABCDE-FGHJK-MNPQR-STVWX"));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "ABCDE-FGHJK-MNPQR-STVWX");
    EXPECT_EQ(data->data("x-kde-passwordManagerHint"), "secret");
}

}  // namespace
