#pragma once

// The language-model panes of a Settings window over stand-ins: canned listings and probes,
// a hand-made Ask indexer, the access server's state as the test sets it, and the connection
// model over the stand-in `claude` and `codex` in a fake home.

#include "HandMadeIndexer.h"
#include "Settings/LanguageModels/AskSettingsModel.h"
#include "Settings/LanguageModels/AssistantsSettingsModel.h"
#include "Settings/LanguageModels/ProviderSectionModels.h"
#include "Settings/UI/ApiKeyFieldModel.h"
#include "Settings/Window/SettingsScene.h"
#include "Support/SerialQueue.h"

#include "TemporaryFolder.h"
#include "TestFiles.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

class LanguageModelSceneParts {
public:
    LanguageModelSceneParts()
    {
        services.now = [] { return jsonenc::Timestamp(std::chrono::milliseconds(1'765'000'000'000)); };
        services.appVersion = "1.4.2";
        services.formatDate = [](jsonenc::Timestamp) { return std::string("Dec 6, 2025 at 10:12"); };
        services.listModels = [this](std::string, std::optional<std::string>)
            -> QCoro::Task<std::expected<std::vector<std::string>, std::string>> {
            while (listingHeld) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            }
            auto result = listed;
            co_return result;
        };
        services.readKey = [](APIKeyAccount) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
        services.makeKeyField = [this](APIKeyAccount account, QObject* parent) -> QObject* {
            return new ApiKeyFieldModel(*m_settings, account, keyring, parent);
        };
        services.probeClaude = [this](std::string) -> QCoro::Task<ClaudeCodeProbeResult> {
            if (claudeHeld) {
                co_await QCoro::sleepFor(std::chrono::hours(1));
            }
            ClaudeCodeProbeResult result = claude;  // a copy: GCC 12 moves from a member named in co_return
            co_return result;
        };
        services.probeCodex = [this](std::string) -> QCoro::Task<CodexProbeResult> {
            CodexProbeResult result = codex;
            co_return result;
        };
        services.home = home.path();
    }

    // Adds the three parts; `withHosts` puts stand-in tools in the fake home for the rows.
    void add(AppSettings& settings, SettingsScene::Parts& parts)
    {
        m_settings = &settings;
        auto languageModels = std::make_unique<LanguageModelSettings>(settings, services);
        parts.ask = std::make_unique<AskSettingsModel>(settings, languageModels->services(),
                                                       AskSettingsModel::Inventory {[this](const std::string& id) -> std::optional<LlamaModelState> {
                                                                                        const auto found = modelStates.find(id);
                                                                                        return found == modelStates.end() ? std::nullopt : std::optional(found->second);
                                                                                    },
                                                                                    {}, {}, [] { return std::optional<std::string>("gemma4:e2b-it-qat"); }, {}},
                                                       withIndexer ? &indexer : nullptr);
        parts.languageModels = std::move(languageModels);
        AssistantsSettingsModel::Inputs inputs;
        inputs.serverState = [this] { return serverState; };
        inputs.controllerFailed = [] { return false; };
        inputs.now = services.now;
        inputs.appVersion = QStringLiteral("1.4.2");
        if (withBridge) {
            inputs.bridgePath = bridge;
            inputs.connections = std::make_unique<AssistantConnectionModel>(connectionService(), bridge);
            inputs.openApp = [this](AssistantFamily) { ++appsOpened; };
        }
        auto model = std::make_unique<AssistantsSettingsModel>(settings, std::move(inputs));
        assistants = model.get();
        parts.assistants = std::move(model);
    }

    LiveAssistantConnectionService connectionService() const
    {
        return LiveAssistantConnectionService(LiveAssistantConnectionService::Paths {home.path().string(),
                                                                                     {{"HOME", home.path().string()},
                                                                                      {"XDG_DATA_HOME", (home / "data").string()},
                                                                                      {"XDG_DATA_DIRS", (home / "system").string()},
                                                                                      {"XDG_CONFIG_HOME", (home / "config").string()},
                                                                                      {"PATH", "/usr/bin:/bin"}},
                                                                                     home / "runtime",
                                                                                     "1.4.2"});
    }
    void installHosts()
    {
        testfiles::copyExecutable(CLAUDE_STANDIN, home / ".local" / "bin" / "claude");
        testfiles::copyExecutable(CODEX_STANDIN, home / ".local" / "bin" / "codex");
    }

    TemporaryFolder home;
    LanguageModelServices services;
    SerialQueue keyring {"test-keyring"};
    std::expected<std::vector<std::string>, std::string> listed = std::vector<std::string> {"llama3.1", "qwen3:8b"};
    ClaudeCodeProbeResult claude = ClaudeCodeProbeResult::probing();
    bool claudeHeld = false;
    bool listingHeld = false;
    CodexProbeResult codex = CodexProbeResult::probing();
    std::map<std::string, LlamaModelState> modelStates;
    HandMadeIndexer indexer;
    bool withIndexer = true;
    bool withBridge = true;
    std::string bridge = "/opt/Tallyhollow/bin/tallyhollow-mcp";
    LoopbackServerState serverState;
    AssistantsSettingsModel* assistants = nullptr;
    int appsOpened = 0;

private:
    AppSettings* m_settings = nullptr;
};
