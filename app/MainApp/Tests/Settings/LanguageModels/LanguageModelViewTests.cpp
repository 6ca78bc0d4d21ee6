// The AI Assistants tab in Qt Quick over a real settings file: the switch, its consent and the
// real access server behind it; the connect sheet over the stand-in `codex` in a fake home.
#include "Assistants/AssistantAccessServer.h"
#include "Debug/RPCServerController.h"
#include "LoopbackHTTP/TokenFile.h"
#include "Settings/UI/AssistantAppIcon.h"
#include "Settings/UI/ExecutableChooser.h"

#include "SettingsSceneFixture.h"
#include "LanguageModelSceneParts.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fstream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)

namespace {

// The status of a health request with this token, 0 when nothing answers.
int healthStatus(std::uint16_t port, const std::string& token)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const std::string request = "GET /internal/v5/health HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    socket.write(request.data(), qint64(request.size()));
    QByteArray received;
    (void)QTest::qWaitFor([&] {
        received += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 3000);
    received += socket.readAll();
    return received.startsWith("HTTP/1.1 ") ? received.mid(9, 3).toInt() : 0;
}

std::uint16_t freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class LanguageModelPanes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hosts' tools keep their registrations under HOME: the fake one, never the user's.
        if (const char* home = std::getenv("HOME")) {
            m_home = home;
        }
        ::setenv("HOME", stand.home.path().c_str(), 1);
        fixture.addParts = [this](AppSettings& settings, SettingsScene::Parts& parts) { stand.add(settings, parts); };
    }
    void TearDown() override
    {
        if (m_home) {
            ::setenv("HOME", m_home->c_str(), 1);
        }
    }
    // The access controller as the application builds it, on `port`.
    void startController(std::uint16_t port)
    {
        AppSettings& settings = fixture.settings();
        controller = std::make_unique<RPCServerController>(RPCServerController::Hooks {
            [&settings] { return settings.assistantAccessConsent().isActive(); },
            [] { return false; },
            [this] { return LoopbackServerSecurity::rotateToken(tokenFile).has_value(); },
        });
        controller->activate([this, port]() -> std::unique_ptr<RPCServing> {
            const auto token = AssistantAccessServer::tokenForNewServer(tokenFile);
            if (!token) {
                return nullptr;
            }
            AssistantAccessOperations operations;
            operations.appVersion = "1.4.2";
            return std::make_unique<AssistantAccessServer>(port, *token, std::move(operations));
        });
        QObject::connect(&settings, &AppSettings::assistantAccessConsentChanged, controller.get(),
                         [this] { controller->apply(); }, Qt::QueuedConnection);
        stand.assistants->watch(*controller);
    }
    QString statusText() const
    {
        QQuickItem* row = fixture.find(QStringLiteral("assistantAccessStatusRow"));
        return row ? row->property("text").toString() : QString();
    }
    void click(const QString& name)
    {
        QQuickItem* item = fixture.find(name);
        ASSERT_TRUE(item) << name.toStdString();
        ASSERT_TRUE(waitUntil([&] { return item->isVisible() && item->isEnabled(); })) << name.toStdString();
        QTest::mouseClick(fixture.window(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // False while the object is not there yet (a pane or sheet still being built).
    bool propertyOf(const QString& name, const char* property) const
    {
        const QObject* object = fixture.find<QObject>(name);
        return object && object->property(property).toBool();
    }
    std::string token() const
    {
        std::ifstream in(tokenFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    LanguageModelSceneParts stand;
    SettingsSceneFixture fixture;
    TemporaryFolder data;
    std::filesystem::path tokenFile = data / ".mcp-token";
    std::unique_ptr<RPCServerController> controller;
    std::optional<std::string> m_home;
};

// The connection row's icon: the desktop entry's Icon key as a file or a name in the icon
// theme, drawn to fill the frame; nothing found leaves the generic symbol.
TEST(AssistantAppIconLookup, FileThemeNameAndNothing)
{
    namespace fs = std::filesystem;
    TemporaryFolder folder;
    const auto png = [](const fs::path& path, QColor colour, int side) {
        fs::create_directories(path.parent_path());
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
    };
    png(folder / "own" / "icon.png", Qt::red, 64);
    png(folder / "icons" / "testtheme" / "48x48" / "apps" / "claude-test.png", Qt::blue, 48);
    std::ofstream(folder / "icons" / "testtheme" / "index.theme")
        << "[Icon Theme]\nName=testtheme\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n";
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({QString::fromStdString((folder / "icons").string())});
    QIcon::setThemeName(QStringLiteral("testtheme"));
    const auto entry = [&](const std::string& name, const std::string& icon) {
        const fs::path path = folder / (name + ".desktop");
        std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=X\nIcon=" << icon << "\nExec=x\n";
        return QString::fromStdString(path.string());
    };
    struct Case { const char* name; QString entry; std::optional<QColor> drawn; };
    const Case cases[] = {
        {"a file", entry("file", (folder / "own" / "icon.png").string()), QColor(Qt::red)},
        {"a theme name", entry("theme", "claude-test"), QColor(Qt::blue)},
        {"a name no theme has", entry("none", "no-such-icon-anywhere"), std::nullopt},
        {"no entry file", QString::fromStdString((folder / "gone.desktop").string()), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AssistantAppIcon icon;
        icon.setSize({28, 28});
        icon.setEntry(c.entry);
        ASSERT_TRUE(QTest::qWaitFor([&] { return icon.settled(); }, 10'000));
        EXPECT_EQ(icon.found(), c.drawn.has_value());
        QImage drawn(28, 28, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        icon.paint(&painter);
        painter.end();
        for (const QPoint corner : {QPoint(1, 1), QPoint(14, 14), QPoint(26, 26)}) {
            if (c.drawn) {
                EXPECT_EQ(drawn.pixelColor(corner), *c.drawn) << "fills the frame at " << corner.x();
            } else {
                EXPECT_EQ(drawn.pixelColor(corner).alpha(), 0);
            }
        }
    }

    // An entry changed while its lookup runs: the last one is shown.
    AssistantAppIcon icon;
    icon.setEntry(entry("theme", "claude-test"));
    icon.setEntry(entry("file", (folder / "own" / "icon.png").string()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon.settled(); }, 10'000));
    EXPECT_EQ(icon.entry(), entry("file", (folder / "own" / "icon.png").string()));
    icon.setSize({28, 28});
    QImage drawn(28, 28, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    icon.paint(&painter);
    painter.end();
    EXPECT_EQ(drawn.pixelColor(14, 14), QColor(Qt::red));

    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
}

// "Choose…": the dialog lists dot folders, and a tool inside one can be picked by typing its
// path; the path comes back plain.
TEST(ExecutableChooserDialog, ShowsHiddenFoldersAndHandsBackTheFile)
{
    namespace fs = std::filesystem;
    TemporaryFolder folder;
    const fs::path tool = folder / ".local" / "bin" / "claude";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\n";
    std::ofstream(folder / "notes.txt") << "x";

    ExecutableChooser chooser;
    chooser.setTitle(QStringLiteral("Choose the Claude Code executable."));
    QSignalSpy chosen(&chooser, &ExecutableChooser::chosen);
    chooser.open(QString::fromStdString((folder / "notes.txt").string()));
    QFileDialog* dialog = chooser.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(chooser.isOpen());
    EXPECT_EQ(dialog->windowTitle(), "Choose the Claude Code executable.");
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));

    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_TRUE(list);
    const auto listed = [&](const QString& name) {
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            if (list->model()->index(row, 0, root).data().toString() == name) return true;
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed(QStringLiteral(".local")) && listed(QStringLiteral("notes.txt")); }, 10'000))
        << "the dot folder is listed beside the plain file";

    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(QStringLiteral(".local/bin/claude"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.count() == 1; }, 30'000));
    EXPECT_EQ(chosen.front().front().toString().toStdString(), tool.string());
    EXPECT_FALSE(chooser.isOpen());
}

}  // namespace

TEST_F(LanguageModelPanes, SwitchAsksConsentThenTheServerAnswersAndOffFreesThePort)
{
    stand.withBridge = false;
    ASSERT_TRUE(fixture.show(900, 820));
    const std::uint16_t port = freePort();
    startController(port);
    ASSERT_TRUE(fixture.showTab(QStringLiteral("assistants")));
    ASSERT_TRUE(waitUntil([&] { return statusText() == "Off. No assistant can access your meetings."; }));
    EXPECT_FALSE(fixture.find(QStringLiteral("assistantConnectSection"))->isVisible());

    // On asks first: Cancel stores nothing and the switch stays off.
    click(QStringLiteral("assistantAccessToggle"));
    ASSERT_TRUE(waitUntil([&] { return propertyOf(QStringLiteral("assistantAccessConsentSheet"), "opened"); }));
    EXPECT_FALSE(fixture.find(QStringLiteral("assistantAccessToggle"))->property("checked").toBool());
    EXPECT_FALSE(fixture.find(QStringLiteral("assistantAccessConfirmButton"))->isEnabled()) << "not before the box is ticked";
    click(QStringLiteral("assistantAccessCancelButton"));
    ASSERT_TRUE(waitUntil([&] {
        const QObject* sheet = fixture.find<QObject>(QStringLiteral("assistantAccessConsentSheet"));
        return sheet && !sheet->property("visible").toBool();
    }));
    EXPECT_EQ(fixture.settings().assistantAccessConsent(), AssistantAccessConsent {});

    click(QStringLiteral("assistantAccessToggle"));
    click(QStringLiteral("assistantAccessAckToggle"));
    click(QStringLiteral("assistantAccessConfirmButton"));
    const AssistantAccessConsent consent = fixture.settings().assistantAccessConsent();
    EXPECT_TRUE(consent.isActive());
    EXPECT_EQ(consent.acknowledgedTextVersion, 5);
    EXPECT_EQ(consent.acknowledgedAppVersion, "1.4.2");
    EXPECT_EQ(statusText(), "Starting…") << "until the listener reports";
    ASSERT_TRUE(waitUntil([&] { return statusText() == "On. Assistants can connect while Tallyhollow is open."; }));
    EXPECT_EQ(healthStatus(port, token()), 200);
    EXPECT_EQ(healthStatus(port, "wrong"), 401);
    EXPECT_TRUE(fixture.find(QStringLiteral("assistantConnectSection"))->isVisible());
    EXPECT_TRUE(fixture.find(QStringLiteral("assistantBridgeMissing"))->isVisible()) << "no companion in this build";

    click(QStringLiteral("assistantAccessToggle"));
    EXPECT_FALSE(fixture.settings().assistantAccessConsent().isActive());
    EXPECT_EQ(statusText(), "Off. No assistant can access your meetings.");
    ASSERT_TRUE(waitUntil([&] { return healthStatus(port, token()) == 0; })) << "off frees the port";

    // A port someone else holds: said so, in the attention tone, naming the holder once the system
    // tells (here this test's own process).
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, port));
    fixture.settings().grantAssistantAccess(jsonenc::Timestamp {}, QStringLiteral("1.4.2"));
    ASSERT_TRUE(waitUntil([&] { return statusText().startsWith("On, but another program"); }));
    const QString holder = QStringLiteral("process %1) holds port %2").arg(QCoreApplication::applicationPid()).arg(port);
    ASSERT_TRUE(waitUntil([&] { return statusText().contains(holder); })) << statusText().toStdString();
    EXPECT_EQ(fixture.find(QStringLiteral("assistantAccessStatusRow"))->property("tone").toInt(), 2);
}

TEST_F(LanguageModelPanes, ConnectShowsTheCommandsAsQuotedAndConfirmRegisters)
{
    testfiles::copyExecutable(CODEX_STANDIN, stand.home / ".local" / "bin" / "codex");
    stand.bridge = (stand.home / "Tally hollow" / "tallyhollow-mcp").string();
    ASSERT_TRUE(fixture.show(900, 820));
    stand.assistants->grantAccess();
    ASSERT_TRUE(fixture.showTab(QStringLiteral("assistants")));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* status = fixture.find(QStringLiteral("assistantConnectStatus-codex"));
        return status && status->property("text").toString() == "Not connected";
    }, 60'000)) << (fixture.find(QStringLiteral("assistantConnectStatus-codex")) ? fixture.find(QStringLiteral("assistantConnectStatus-codex"))->property("text").toString().toStdString() : std::string("no row"));
    EXPECT_EQ(fixture.find(QStringLiteral("assistantConnect-codex"))->property("text").toString(), "Connect");

    click(QStringLiteral("assistantConnect-codex"));
    ASSERT_TRUE(waitUntil([&] { return stand.assistants->planShown(); }, 60'000));
    ASSERT_TRUE(waitUntil([&] { return fixture.find(QStringLiteral("assistantConnectCommand")) != nullptr; }));
    const std::string codex = (stand.home / ".local" / "bin" / "codex").string();
    EXPECT_EQ(fixture.find(QStringLiteral("assistantConnectCommand"))->property("text").toString().toStdString(),
              codex + " mcp add tallyhollow -- '" + stand.bridge + "'");
    click(QStringLiteral("assistantConnectConfirmButton"));
    EXPECT_FALSE(stand.assistants->planShown()) << "the sheet closes before the plan runs";
    ASSERT_TRUE(waitUntil([&] {
        return fixture.find(QStringLiteral("assistantConnectStatus-codex"))->property("text").toString() == "Connected";
    }, 60'000));
    EXPECT_EQ(fixture.find(QStringLiteral("assistantConnect-codex"))->property("text").toString(), "Remove");

    // Remove needs no sheet.
    click(QStringLiteral("assistantConnect-codex"));
    ASSERT_TRUE(waitUntil([&] {
        return fixture.find(QStringLiteral("assistantConnectStatus-codex"))->property("text").toString() == "Not connected";
    }, 60'000));
    EXPECT_FALSE(stand.assistants->planShown());

    // "Copy" puts the setup message on the clipboard byte for byte.
    fixture.find(QStringLiteral("otherAssistantsGroup"))->setProperty("expanded", true);
    click(QStringLiteral("assistantAccessMessageCopyButton"));
    const QString expected = QString::fromStdString(
        "Read https://tallyhollow.com/agent/install.md and follow it to connect to my meetings. The Tallyhollow connector on this "
        "computer:\n" + stand.bridge);
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == expected; }));
}

TEST_F(LanguageModelPanes, ThePopoverFollowsTheModelsManagingFamilyAndOpensTheApp)
{
    testfiles::copyExecutable(CLAUDE_STANDIN, stand.home / ".local" / "bin" / "claude");
    ASSERT_TRUE(fixture.show(900, 820));
    stand.assistants->grantAccess();
    ASSERT_TRUE(fixture.showTab(QStringLiteral("assistants")));
    ASSERT_TRUE(waitUntil([&] { return fixture.find(QStringLiteral("assistantConnectStatus-claude")) != nullptr; }, 60'000));
    AssistantConnectionModel* connections = stand.assistants->connections();
    connections->setManaging(AssistantFamily::claude);
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* open = fixture.find(QStringLiteral("assistantOpenAppButton"));
        return open && open->isVisible();
    }));
    EXPECT_FALSE(fixture.find(QStringLiteral("assistantRemoveOwnPartsButton"))->isVisible()) << "nothing of ours to remove";
    click(QStringLiteral("assistantOpenAppButton"));
    EXPECT_EQ(stand.appsOpened, 1);
    EXPECT_FALSE(connections->managing().has_value()) << "opening the app closes the popover";

    // Closing it any other way clears the family too.
    connections->setManaging(AssistantFamily::claude);
    QObject* popover = fixture.find(QStringLiteral("assistantConnect-claude"))->findChild<QObject*>(QStringLiteral("assistantRemoveInAppPopover"));
    ASSERT_TRUE(popover);
    ASSERT_TRUE(waitUntil([&] { return popover->property("opened").toBool(); }));
    QMetaObject::invokeMethod(popover, "close");
    ASSERT_TRUE(waitUntil([&] { return !connections->managing().has_value(); }));
}

TEST_F(LanguageModelPanes, AKeySavedWhileModelsAreListedDropsTheListing)
{
    ASSERT_TRUE(fixture.show(900, 820));
    auto* factory = qobject_cast<LanguageModelSettings*>(fixture.scene()->languageModels());
    ASSERT_TRUE(factory);
    std::unique_ptr<OpenAIProviderSectionModel> section(factory->openAISection());
    EndpointModelsModel& rows = *section->rows();
    auto* key = qobject_cast<ApiKeyFieldModel*>(rows.keyField());
    ASSERT_TRUE(key);
    fixture.settings().setOpenAIModel(QStringLiteral("kept"));
    stand.listingHeld = true;
    rows.fetch();
    QSignalSpy saved(key, &ApiKeyFieldModel::saveFinished);
    key->save(QStringLiteral("sk-new"));
    ASSERT_TRUE(saved.wait(10'000));
    stand.listingHeld = false;
    ASSERT_TRUE(waitUntil([&] { return !rows.probing(); }));
    EXPECT_FALSE(rows.listed()) << "listed with the old key: dropped";
    EXPECT_EQ(fixture.settings().openAIModel(), "kept");
    key->save(QString());
    ASSERT_TRUE(saved.wait(10'000));
    rows.fetch();
    ASSERT_TRUE(waitUntil([&] { return !rows.probing(); }));
    EXPECT_TRUE(rows.listed());
    EXPECT_EQ(fixture.settings().openAIModel(), "llama3.1");
}

// The picker sits at the stored model once the names arrive, and a choice in it is stored.
TEST_F(LanguageModelPanes, FetchedNamesFillThePickerAtTheStoredModelAndAChoiceIsStored)
{
    AppSettings& settings = fixture.settings();
    settings.setProtocolProvider(ProtocolProvider::openAICompatible);
    settings.setOpenAIModel(QStringLiteral("qwen3:8b"));
    ASSERT_TRUE(fixture.show(900, 820));
    fixture.scene()->window()->select(QStringLiteral("protocol"));
    ASSERT_TRUE(waitUntil([&] { return fixture.find(QStringLiteral("fetchModelsButton")) != nullptr; }));
    QMetaObject::invokeMethod(fixture.find(QStringLiteral("fetchModelsButton")), "clicked");
    QQuickItem* picker = fixture.find(QStringLiteral("modelPicker"));
    ASSERT_TRUE(picker);
    ASSERT_TRUE(waitUntil([&] { return picker->isVisible() && picker->property("count").toInt() == 2; }));
    EXPECT_EQ(picker->property("currentIndex").toInt(), 1);
    EXPECT_EQ(picker->property("currentText").toString(), "qwen3:8b");

    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 0));
    EXPECT_EQ(settings.openAIModel(), "llama3.1");
    EXPECT_TRUE(waitUntil([&] { return picker->property("currentIndex").toInt() == 0; }));
}
