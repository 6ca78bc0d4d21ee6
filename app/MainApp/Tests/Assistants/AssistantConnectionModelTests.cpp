// The AI Assistants rows over the real connection service in a fake home: stand-in `claude`
// and `codex` (Debian's python3) and a stand-in Claude Desktop found by its desktop entry.
#include "Assistants/AssistantConnectionModel.h"
#include "Assistants/ClaudeDesktopExtension.h"

#include "TemporaryFolder.h"
#include "TestFiles.h"

#include <nlohmann/json.hpp>

#include <QProcess>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Status = AssistantRowStatus;
using StatusKind = AssistantRowStatus::Kind;
using Row = AssistantConnectionModel::Row;
namespace fs = std::filesystem;

using testfiles::copyExecutable;

class ConnectionModel : public ::testing::Test {
protected:
    ConnectionModel() { ::setenv("HOME", home.path().c_str(), 1); }
    ~ConnectionModel() override
    {
        if (const auto pid = read(app.string() + ".pid"); !pid.empty()) {
            ::kill(std::stoi(pid), SIGTERM);
        }
        if (m_home) {
            ::setenv("HOME", m_home->c_str(), 1);
        }
    }

    LiveAssistantConnectionService service() const
    {
        return LiveAssistantConnectionService(LiveAssistantConnectionService::Paths {home.path().string(),
                                                {{"HOME", home.path().string()},
                                                 {"XDG_DATA_HOME", (home / "data").string()},
                                                 {"XDG_DATA_DIRS", (home / "system").string()},
                                                 {"XDG_CONFIG_HOME", (home / "config").string()},
                                                 {"PATH", "/usr/bin:/bin"}},
                                                home / "runtime",
                                                "3.1.0"});
    }
    void installClaudeDesktop()
    {
        fs::create_directories(app.parent_path());
        std::ofstream(app) << "#!/bin/sh\necho $$ > \"$0.pid\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\nsleep 20\n";
        fs::permissions(app, fs::perms(0755));
        fs::create_directories(home / "data" / "applications");
        std::ofstream(home / "data" / "applications" / "com.anthropic.claudefordesktop.desktop")
            << "[Desktop Entry]\nType=Application\nName=Claude\nExec=" << app.string() << " %u\n";
    }
    // What Claude Desktop records once the user accepts the extension.
    void acceptExtension()
    {
        fs::create_directories(home / "config" / "Claude");
        std::ofstream(home / "config" / "Claude" / "extensions-installations.json")
            << json {{"extensions",
                      {{ClaudeDesktopExtension::extensionID,
                        {{"manifest", {{"server", {{"mcp_config", {{"command", bridge}, {"args", json::array()}}}}}}}}}}}}
                   .dump();
    }
    static std::string read(const fs::path& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    const Row& row(const AssistantConnectionModel& model, AssistantFamily family)
    {
        static const Row none {};
        for (const auto& row : model.rows()) {
            if (row.family == family) {
                return row;
            }
        }
        ADD_FAILURE() << "no row for " << toString(family);
        return none;
    }

    std::optional<std::string> m_home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    TemporaryFolder home;
    fs::path app = home / "opt" / "claude-desktop";
    std::string bridge = "/opt/tally/bin/tallyhollow-mcp";
};

TEST_F(ConnectionModel, ClaudeConnectsThroughBothHostsAndWaitsForClaudeDesktop)
{
    installClaudeDesktop();
    copyExecutable(CLAUDE_STANDIN, home / ".local" / "bin" / "claude");
    AssistantConnectionModel model(service(), bridge);
    ASSERT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(model.rows()[0], (Row {AssistantFamily::claude, (home / "data/applications/com.anthropic.claudefordesktop.desktop").string(),
                                     Status::of(StatusKind::checking), AssistantAction::connect, false, false}));

    QCoro::waitFor(model.refresh());
    EXPECT_EQ(row(model, AssistantFamily::claude).status, Status::of(StatusKind::notConnected));
    ASSERT_TRUE(row(model, AssistantFamily::claude).isEnabled);
    QCoro::waitFor(model.press(AssistantFamily::claude));
    ASSERT_TRUE(model.plan());
    EXPECT_EQ(model.plan()->steps.size(), 2u) << "Claude Desktop and Claude Code";

    QCoro::waitFor(model.confirm());
    EXPECT_FALSE(model.plan());
    // Claude Code is registered; Claude Desktop has the bundle but has not installed it yet.
    const auto config = json::parse(read(home / ".claude.json"));
    EXPECT_EQ(config["mcpServers"]["tallyhollow"]["command"], bridge);
    for (int i = 0; i < 1800 && read(app.string() + ".args").empty(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(read(app.string() + ".args"), (home / "runtime" / "Tallyhollow.mcpb").string() + "\n");
    EXPECT_EQ(row(model, AssistantFamily::claude).status, Status::of(StatusKind::finishInApp));
    EXPECT_TRUE(row(model, AssistantFamily::claude).canRemoveOwnParts);

    acceptExtension();
    QCoro::waitFor(model.refresh());
    EXPECT_EQ(row(model, AssistantFamily::claude).status, Status::of(StatusKind::connected));
    EXPECT_EQ(row(model, AssistantFamily::claude).action, AssistantAction::manageInApp);
    QCoro::waitFor(model.press(AssistantFamily::claude));
    EXPECT_EQ(model.managing(), AssistantFamily::claude) << "managed in Claude Desktop: a popover, not a removal";

    QCoro::waitFor(model.removeOwnParts(AssistantFamily::claude));
    EXPECT_FALSE(model.managing());
    EXPECT_EQ(row(model, AssistantFamily::claude).status, Status::forHost(StatusKind::connectedOnly, AssistantHost::claudeDesktop));
    EXPECT_FALSE(row(model, AssistantFamily::claude).canRemoveOwnParts);
}

TEST_F(ConnectionModel, CodexConnectsReplacesAndRemoves)
{
    const auto codex = home / ".local" / "bin" / "codex";
    copyExecutable(CODEX_STANDIN, codex);
    AssistantConnectionModel model(service(), bridge);
    QCoro::waitFor(model.refresh());
    EXPECT_EQ(model.rows(), (std::vector<Row> {{AssistantFamily::codex, std::nullopt, Status::of(StatusKind::notConnected),
                                                AssistantAction::connect, true, false}}));

    // Registered to another program by hand: a conflict to replace.
    QProcess::execute(QString::fromStdString(codex.string()), {"mcp", "add", "tallyhollow", "--", "/usr/bin/node", "srv.js"});
    QCoro::waitFor(model.refresh());
    EXPECT_EQ(row(model, AssistantFamily::codex).status, Status::forHost(StatusKind::conflict, AssistantHost::codex));
    EXPECT_EQ(row(model, AssistantFamily::codex).action, AssistantAction::replace);
    QCoro::waitFor(model.press(AssistantFamily::codex));
    ASSERT_TRUE(model.plan());
    EXPECT_EQ(model.plan()->replacing.at(AssistantHost::codex), "/usr/bin/node srv.js");
    QCoro::waitFor(model.confirm());
    EXPECT_EQ(row(model, AssistantFamily::codex).status, Status::of(StatusKind::connected));
    EXPECT_EQ(row(model, AssistantFamily::codex).action, AssistantAction::remove);

    // Removing needs no confirmation.
    QCoro::waitFor(model.press(AssistantFamily::codex));
    EXPECT_FALSE(model.plan());
    EXPECT_EQ(row(model, AssistantFamily::codex).status, Status::of(StatusKind::notConnected));

    // A plan made before the user changed the host by hand runs no step and fails.
    QCoro::waitFor(model.press(AssistantFamily::codex));
    ASSERT_TRUE(model.plan());
    QProcess::execute(QString::fromStdString(codex.string()), {"mcp", "add", "tallyhollow", "--", "/usr/bin/node", "srv.js"});
    QCoro::waitFor(model.confirm());
    EXPECT_EQ(row(model, AssistantFamily::codex).status, Status::forAction(StatusKind::failed, AssistantAction::connect));
    QCoro::waitFor(model.refresh());
    EXPECT_EQ(row(model, AssistantFamily::codex).status, Status::forHost(StatusKind::conflict, AssistantHost::codex)) << "a refresh clears it";
}

TEST_F(ConnectionModel, ACompanionInsideAnAppImageMountRegistersNothing)
{
    copyExecutable(CODEX_STANDIN, home / ".local" / "bin" / "codex");
    AssistantConnectionModel model(service(), "/tmp/.mount_TallyhABC/usr/bin/tallyhollow-mcp");
    QCoro::waitFor(model.refresh());
    EXPECT_EQ(row(model, AssistantFamily::codex).status, Status::of(StatusKind::notInApplications));
    EXPECT_FALSE(row(model, AssistantFamily::codex).isEnabled);
    QCoro::waitFor(model.press(AssistantFamily::codex));
    EXPECT_FALSE(model.plan());

    // A family whose tool is no longer identified loses its row.
    std::ofstream(home / ".local" / "bin" / "codex") << "#!/bin/sh\nexit 1\n";
    QCoro::waitFor(model.refresh());
    EXPECT_EQ(model.rows(), std::vector<Row>());
}

}  // namespace
