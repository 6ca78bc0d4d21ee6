// The settings' view models over a real settings file, the test keyring, a loopback model
// server and the stand-in command-line tools in a fake home.
#include "Protocol/Generation/OpenAIProtocolGenerator.h"
#include "Settings/LanguageModels/AskSettingsModel.h"
#include "Settings/LanguageModels/AssistantsSettingsModel.h"
#include "Settings/LanguageModels/ProviderSectionModels.h"
#include "Settings/Store/KeychainHelper.h"
#include "Settings/Store/SettingsFile.h"
#include "Support/SerialQueue.h"

#include "EventLoopWait.h"
#include "HandMadeIndexer.h"
#include "LoopbackFileServer.h"
#include "SettingsTestSupport.h"
#include "TemporaryFolder.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The stand-in model server, for the life of a test.
class ModelServer {
public:
    ModelServer()
    {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QString::fromUtf8(MODEL_SERVER), QString::fromStdString((m_folder / "requests.log").string())});
        EXPECT_TRUE(m_process.waitForStarted());
        EXPECT_TRUE(waitUntil([&] { return m_process.canReadLine(); }));
        m_port = m_process.readLine().trimmed().toInt();
    }
    ~ModelServer()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    std::string endpoint(const std::string& mode, const std::string& tail = "/v1") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + mode + tail;
    }
    std::vector<std::string> requests() const
    {
        std::ifstream in(m_folder / "requests.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    TemporaryFolder m_folder;
    QProcess m_process;
    int m_port = 0;
};

class LanguageModelSettingsTest : public ::testing::Test {
protected:
    LanguageModelSettingsTest()
    {
        settings = folder.openSettings(service);
        services.now = [this] { return clock; };
        services.appVersion = "9.1";
        services.formatDate = [](jsonenc::Timestamp t) { return std::to_string(t.time_since_epoch().count()); };
        services.listModels = [this](std::string endpoint, std::optional<std::string> key)
            -> QCoro::Task<std::expected<std::vector<std::string>, std::string>> {
            auto listed = co_await OpenAIProtocolGenerator::testConnection(std::move(endpoint), std::move(key), &session);
            if (!listed) {
                co_return std::unexpected(listed.error().userMessage());
            }
            co_return std::move(*listed);
        };
        services.readKey = [this](APIKeyAccount account) -> QCoro::Task<std::optional<std::string>> {
            // A named future: GCC 12 destroys a lambda temporary inside a co_await expression twice.
            QFuture<std::optional<std::string>> read =
                keyring.submit([s = service, a = std::string(rawValue(account))] { return KeychainHelper::read(a, s); });
            co_return co_await read;
        };
    }
    ~LanguageModelSettingsTest() override
    {
        for (const char* account : {"openAIAPIKey", "askChatAPIKey", "askEmbeddingAPIKey"}) {
            (void)KeychainHelper::saveOrRemove(account, "", service);
        }
    }

    // Presses the button and waits for the listing to end.
    static void fetch(EndpointModelsModel& rows)
    {
        rows.fetch();
        ASSERT_TRUE(waitUntil([&] { return !rows.probing(); }));
    }

    SettingsFolder folder;
    const std::string service = "com.tallyhollow.test." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    std::unique_ptr<AppSettings> settings;
    QNetworkAccessManager session;
    SerialQueue keyring {"test-keyring"};
    LanguageModelServices services;
    jsonenc::Timestamp clock {std::chrono::milliseconds(700'000'000'000)};
};

}  // namespace

// --- listing ----------------------------------------------------------------------------------

TEST_F(LanguageModelSettingsTest, ListingFillsThePickerAndReplacesAnUnlistedModel)
{
    ModelServer server;
    OpenAIProviderSectionModel section(*settings, services);
    EndpointModelsModel& rows = *section.rows();
    rows.setEndpoint(QString::fromStdString(server.endpoint("three")));
    rows.setModel(QStringLiteral("gone"));
    EXPECT_EQ(rows.fetchTitle(), "Fetch Models");
    fetch(rows);
    EXPECT_TRUE(rows.resultOK());
    EXPECT_EQ(rows.resultText(), "Connected (3 models)");
    EXPECT_EQ(rows.options(), (QStringList {"Mid", "alpha", "zeta"})) << "sorted by character code, not the locale";
    EXPECT_EQ(settings->openAIModel(), "Mid") << "an unlisted model gives way to the first listed";
    EXPECT_EQ(rows.fetchTitle(), "Refresh Models");

    rows.setModel(QStringLiteral("zeta"));
    fetch(rows);
    EXPECT_EQ(settings->openAIModel(), "zeta") << "a listed model stays";

    rows.setEndpoint(QString::fromStdString(server.endpoint("list-1")));
    fetch(rows);
    EXPECT_EQ(rows.resultText(), "Connected (1 models)");

    // A full chat-completions address lists the models of the base in front of it.
    rows.setEndpoint(QString::fromStdString(server.endpoint("three", "/v1/chat/completions")));
    fetch(rows);
    EXPECT_EQ(rows.resultText(), "Connected (3 models)");
    EXPECT_TRUE(server.requests().back().starts_with("/three/v1/models "));
}

// The picker is handed its names again only when they or the chosen one change: a listing of
// thousands rebuilt on every keystroke in the endpoint field would stall the window.
TEST_F(LanguageModelSettingsTest, ThePickerIsHandedItsNamesOnlyWhenTheyOrTheChoiceChange)
{
    ModelServer server;
    OpenAIProviderSectionModel section(*settings, services);
    EndpointModelsModel& rows = *section.rows();
    rows.setEndpoint(QString::fromStdString(server.endpoint("three")));
    fetch(rows);
    ASSERT_EQ(rows.options(), (QStringList {"Mid", "alpha", "zeta"}));
    EXPECT_EQ(rows.modelIndex(), 0);

    QSignalSpy handed(&rows, &EndpointModelsModel::optionsChanged);
    rows.setEndpoint(QString::fromStdString(server.endpoint("three") + "/"));
    fetch(rows);
    EXPECT_EQ(handed.count(), 0) << "an edit and a listing with the same names hand nothing over";

    struct Case {
        const char* choice;
        QStringList options;
        int index;
    };
    for (const Case& c : {Case {"zeta", {"Mid", "alpha", "zeta"}, 2}, Case {"gone", {"gone", "Mid", "alpha", "zeta"}, 0},
                          Case {"alpha", {"Mid", "alpha", "zeta"}, 1}}) {
        handed.clear();
        settings->setOpenAIModel(QString::fromUtf8(c.choice));  // also when written elsewhere
        EXPECT_EQ(rows.options(), c.options) << c.choice;
        EXPECT_EQ(rows.modelIndex(), c.index) << c.choice;
        EXPECT_EQ(handed.count(), 1) << c.choice;
    }
}

TEST_F(LanguageModelSettingsTest, EmptyOrForeignAnswersConnectAndFailuresEmptyThePicker)
{
    ModelServer server;
    OpenAIProviderSectionModel section(*settings, services);
    EndpointModelsModel& rows = *section.rows();
    for (const char* mode : {"empty", "text"}) {
        rows.setEndpoint(QString::fromStdString(server.endpoint(mode)));
        rows.setModel(QStringLiteral("mine"));
        fetch(rows);
        EXPECT_EQ(rows.resultText(), "Connected") << mode;
        EXPECT_TRUE(rows.resultOK());
        EXPECT_FALSE(rows.listed()) << "the model stays a text field";
        EXPECT_EQ(settings->openAIModel(), "mine");
    }
    rows.setEndpoint(QString::fromStdString(server.endpoint("three")));
    fetch(rows);
    ASSERT_TRUE(rows.listed());
    rows.setEndpoint(QString::fromStdString(server.endpoint("e401")));
    fetch(rows);
    EXPECT_FALSE(rows.resultOK());
    EXPECT_EQ(rows.resultText(), "HTTP 401: Failed to fetch models");
    EXPECT_FALSE(rows.listed()) << "the picker turns back into the text field";

    rows.setEndpoint(QStringLiteral("http://192.168.20.4:11434/v1"));
    fetch(rows);
    EXPECT_EQ(rows.resultText(), "Connection failed: This address uses plain HTTP, so nothing is sent to it. Transcripts and "
                                 "your API key would cross the network unencrypted. Use an https:// address instead.");
}

TEST_F(LanguageModelSettingsTest, TheKeyOnTheKeyringIsSentUntilItIsCleared)
{
    ModelServer server;
    AskSettingsModel ask(*settings, services, {}, nullptr);
    EndpointModelsModel& rows = *ask.embeddingEndpoint();
    rows.setEndpoint(QString::fromStdString(server.endpoint("three")));
    ASSERT_TRUE(KeychainHelper::saveOrRemove("askEmbeddingAPIKey", "sk-test", service));
    fetch(rows);
    EXPECT_EQ(server.requests().back(), "/three/v1/models Bearer sk-test");
    EXPECT_EQ(settings->ask().embeddingModelName, "Mid") << "the index rows write the Ask setting";
    EXPECT_EQ(settings->ask().chatModelName, "") << "the answers rows are another instance";
    EXPECT_FALSE(ask.chatEndpoint()->listed());

    ASSERT_TRUE(KeychainHelper::saveOrRemove("askEmbeddingAPIKey", "", service));
    fetch(rows);
    EXPECT_EQ(server.requests().back(), "/three/v1/models -");
}

TEST_F(LanguageModelSettingsTest, AListingOvertakenByAnEditIsDroppedWhole)
{
    ModelServer server;
    OpenAIProviderSectionModel section(*settings, services);
    EndpointModelsModel& rows = *section.rows();
    rows.setEndpoint(QString::fromStdString(server.endpoint("slow")));
    rows.setModel(QStringLiteral("kept"));
    rows.fetch();
    rows.setEndpoint(QString::fromStdString(server.endpoint("empty")));  // typed while the reply is on its way
    ASSERT_TRUE(waitUntil([&] { return !rows.probing(); }));
    EXPECT_FALSE(rows.listed());
    EXPECT_FALSE(rows.hasResult());
    EXPECT_EQ(settings->openAIModel(), "kept") << "the new endpoint's model is not rewritten";

    // The provider changing under it counts the same.
    rows.setEndpoint(QString::fromStdString(server.endpoint("slow")));
    rows.fetch();
    settings->setProtocolProvider(ProtocolProvider::claudeCLI);
    ASSERT_TRUE(waitUntil([&] { return !rows.probing(); }));
    EXPECT_EQ(settings->openAIModel(), "kept");
}

// --- consent ----------------------------------------------------------------------------------

TEST_F(LanguageModelSettingsTest, ConfirmationIsStoredAsJsonAndReadBackWithItsNote)
{
    settings->setProtocolProvider(ProtocolProvider::openAICompatible);
    settings->setOpenAIEndpoint(QStringLiteral("https://llm.example.org/v1"));
    OpenAIProviderSectionModel section(*settings, services);
    RemoteConsentCalloutModel& callout = *section.callout();
    EXPECT_EQ(callout.kind(), "needsAcceptance");
    EXPECT_EQ(callout.reviewID(), "remoteProcessingReview-summaryGeneration");
    EXPECT_EQ(callout.sheetTexts().value("title").toString(), "Send Transcripts for Summaries");
    ASSERT_TRUE(callout.confirm());
    EXPECT_EQ(callout.kind(), "confirmedNote");
    EXPECT_EQ(callout.message(), "Confirmed 700000000000. Meeting data is sent to llm.example.org.");

    const auto data = folder.openFile().data("remoteProcessingAcceptance.summaryGeneration");
    ASSERT_TRUE(data);
    const auto stored = nlohmann::json::parse(data->bytes);
    EXPECT_EQ(stored["destination"], "https://llm.example.org:443/v1");
    EXPECT_EQ(stored["providerKind"], "openAICompatible");
    EXPECT_EQ(stored["copyVersion"], 1);
    EXPECT_EQ(stored["payloadSchemaVersion"], 1);
    EXPECT_EQ(stored["acceptedAppVersion"], "9.1");

    const auto reopened = folder.openSettings(service);
    EXPECT_EQ(reopened->remoteProcessingConsent(), settings->remoteProcessingConsent());
    EXPECT_EQ(reopened->summaryRemoteVerdict(), RemoteProcessingGate::Verdict::allowed);

    // The same address written differently needs nothing; a loopback address shows no note.
    settings->setOpenAIEndpoint(QStringLiteral(" HTTPS://LLM.example.org:443/v1/ "));
    EXPECT_EQ(callout.kind(), "confirmedNote");
    settings->setOpenAIEndpoint(QStringLiteral("http://127.0.0.1:11434/v1"));
    EXPECT_EQ(callout.kind(), "nothing");
    settings->setOpenAIEndpoint(QStringLiteral("https://llm.example.org:8443/v1"));
    EXPECT_EQ(callout.kind(), "needsAcceptance");
    settings->setOpenAIEndpoint(QStringLiteral("localhost:11434"));
    EXPECT_EQ(callout.kind(), "blockedUnparseable");
    EXPECT_FALSE(callout.confirm()) << "nothing is recorded for an address that does not parse";
    EXPECT_EQ(settings->remoteProcessingConsent().acceptance(RemoteRole::summaryGeneration)->destination,
              "https://llm.example.org:443/v1");
}

TEST_F(LanguageModelSettingsTest, ClaudeCodeAndCodexReplaceEachOtherAndAskRolesStayApart)
{
    settings->setProtocolProvider(ProtocolProvider::claudeCLI);
    LanguageModelSettings factory(*settings, services);
    std::unique_ptr<CommandLineSectionModel> claude(factory.claudeSection());
    EXPECT_EQ(claude->callout()->kind(), "needsAcceptance");
    ASSERT_TRUE(claude->callout()->confirm());
    EXPECT_EQ(claude->callout()->kind(), "confirmedNote");
    EXPECT_EQ(claude->callout()->message(), "Confirmed 700000000000. Meeting data is sent to Anthropic.");

    settings->setProtocolProvider(ProtocolProvider::codex);
    std::unique_ptr<CommandLineSectionModel> codex(factory.codexSection());
    EXPECT_EQ(codex->callout()->kind(), "needsAcceptance") << "Claude Code's acceptance does not cover Codex";
    ASSERT_TRUE(codex->callout()->confirm());
    settings->setProtocolProvider(ProtocolProvider::claudeCLI);
    EXPECT_EQ(claude->callout()->kind(), "needsAcceptance") << "one summary acceptance: Codex replaced it";

    AskSettingsState state = settings->ask();
    state.chatProvider = AskProvider::openAICompatible;
    state.embeddingProvider = AskProvider::openAICompatible;
    state.chatEndpoint = "https://chat.example.org/v1";
    state.embeddingEndpoint = "https://embed.example.org/v1";
    settings->setAsk(state);
    AskSettingsModel ask(*settings, factory.services(), {}, nullptr);
    ASSERT_TRUE(ask.embeddingCallout()->confirm());
    ASSERT_TRUE(ask.chatCallout()->confirm());
    clock += std::chrono::hours(1);
    state = settings->ask();
    state.chatEndpoint = "https://chat2.example.org/v1";
    settings->setAsk(state);
    EXPECT_EQ(ask.chatCallout()->kind(), "needsAcceptance");
    ASSERT_TRUE(ask.chatCallout()->confirm());
    const auto consent = settings->remoteProcessingConsent();
    EXPECT_EQ(consent.acceptance(RemoteRole::askIndexing)->destination, "https://embed.example.org:443/v1");
    EXPECT_EQ(consent.acceptance(RemoteRole::askIndexing)->acceptedAt, jsonenc::Timestamp(std::chrono::milliseconds(700'000'000'000)));
    EXPECT_EQ(consent.acceptance(RemoteRole::askAnswers)->destination, "https://chat2.example.org:443/v1");
    EXPECT_EQ(consent.acceptance(RemoteRole::summaryGeneration)->providerKind, RemoteProviderKind::codex);
    EXPECT_EQ(ask.embeddingCallout()->kind(), "confirmedNote");
}

// --- Ask --------------------------------------------------------------------------------------

TEST_F(LanguageModelSettingsTest, AskStatusFollowsTheIndexerAndWithoutOneIndexNowIsOff)
{
    AskSettingsModel without(*settings, services, {}, nullptr);
    EXPECT_EQ(without.indexStatus(), "Not indexed yet");
    EXPECT_FALSE(without.indexEnabled());
    EXPECT_FALSE(without.progressShown());
    EXPECT_EQ(without.modelChangeWarning(), "");

    HandMadeIndexer indexer;
    AskSettingsModel ask(*settings, services, {}, &indexer);
    ask.appeared();
    EXPECT_EQ(indexer.recounts, 1);
    indexer.set(AskIndexCoverage {5, 3}, std::nullopt, std::nullopt);
    EXPECT_EQ(ask.indexStatus(), "All 3 meetings indexed");
    EXPECT_TRUE(ask.modelChangeWarning().startsWith("Changing the search index provider re-indexes everything. 5 meetings"));
    indexer.set(AskIndexCoverage {1, 3}, AskIndexProgress {0, 0}, std::nullopt);
    EXPECT_EQ(ask.indexStatus(), "Indexing 0 of 0 meetings…");
    EXPECT_FALSE(ask.progressShown()) << "no bar for a pass of nothing";
    EXPECT_FALSE(ask.indexEnabled()) << "one pass at a time";
    indexer.set(AskIndexCoverage {1, 3}, AskIndexProgress {1, 3}, std::nullopt);
    EXPECT_TRUE(ask.progressShown());
    indexer.set(std::nullopt, std::nullopt, AskIndexPause {AskIndexPause::Kind::unavailable, std::nullopt, ""});
    EXPECT_EQ(ask.indexStatus(), "Paused: ");
    ask.indexNow();
    EXPECT_EQ(indexer.passes, 1);

    // A provider change keeps what was typed for it and recounts.
    ask.chooseChatProvider(1);
    ask.chatEndpoint()->setEndpoint(QStringLiteral("https://chat.example.org/v1"));
    ask.chooseChatProvider(0);
    ask.chooseChatProvider(1);
    EXPECT_EQ(settings->ask().chatEndpoint, "https://chat.example.org/v1");
    EXPECT_GE(indexer.recounts, 3);
}

TEST_F(LanguageModelSettingsTest, EmbeddingDownloadFromTheModelHostThenOnePass)
{
    const std::string body(700, 'e');
    TemporaryFolder scratch;
    std::ofstream(scratch / "body", std::ios::binary) << body;
    ModelManifest::Model model;
    model.stableID = "llama.qwen3.embedding";
    model.modelReleaseID = "qwen-r1";
    model.role = "embedding";
    model.revision = std::string(40, 'a');
    model.runtime.path = "embed.gguf";
    model.artifacts.push_back({"gguf/embed.gguf", "embed.gguf", 700, *PinnedModelStore::sha256(scratch / "body"), "owner/embed",
                               std::string(40, 'b')});
    model.display = ModelManifest::Display {"qwen3-embedding-0.6b", "Search index", "0.6 GB", 8192, std::nullopt};
    ModelManifest::Document manifest;
    manifest.catalogID = "catalog-1";
    manifest.reviewDate = "2026";
    manifest.models.push_back(model);
    const auto catalog = LlamaModelCatalog::derive(manifest);
    ASSERT_EQ(catalog.size(), 1u);
    ASSERT_EQ(catalog[0].id, "qwen3-embedding:0.6b");
    LoopbackFileServer host;
    host.put("/owner/embed/resolve/" + std::string(40, 'b') + "/gguf/embed.gguf", body);
    qputenv(PinnedModelStore::registryVariable, host.url().toUtf8());
    TemporaryFolder models;
    LlamaModelInventory inventory(catalog, models / "llm-models.noindex", manifest, {},
                                  DiskSpace([](const fs::path&) { return VolumeCapacities {}; }));

    HandMadeIndexer indexer;
    AskSettingsModel ask(*settings, services,
                         {[&](const std::string& id) -> std::optional<LlamaModelState> {
                              const auto found = inventory.states().find(id);
                              return found == inventory.states().end() ? std::nullopt : std::optional(found->second);
                          },
                          [&] { inventory.refresh(); },
                          [&](LlamaModelCatalog::Entry entry) { return inventory.download(std::move(entry)); },
                          [] { return std::optional<std::string>(); }, [&] { return catalog; }},
                         &indexer);
    ask.appeared();
    EXPECT_EQ(ask.embeddingRows().value("downloadTitle").toString(), "Download Model (0.6 GB)");
    EXPECT_EQ(ask.downloadConfirmTitle(), "Download Search index (0.6 GB)?");
    QCoro::waitFor(ask.downloadNow());
    qunsetenv(PinnedModelStore::registryVariable);
    EXPECT_EQ(inventory.states().at("qwen3-embedding:0.6b"), LlamaModelState::downloaded());
    EXPECT_EQ(ask.embeddingRows().value("text").toString(), "Model ready");
    EXPECT_EQ(indexer.passes, 1) << "one pass after the download";
    EXPECT_EQ(host.requests(), 1);

    // Without an indexer a finished download starts nothing.
    AskSettingsModel alone(*settings, services, {{}, {}, [&](LlamaModelCatalog::Entry e) { return inventory.download(std::move(e)); }, {},
                                                 [&] { return catalog; }},
                           nullptr);
    QCoro::waitFor(alone.downloadNow());
    EXPECT_EQ(indexer.passes, 1);
}
