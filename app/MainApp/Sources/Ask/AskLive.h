#pragma once

#include "Ask/AskEmbedding.h"
#include "Ask/AskIndexer.h"
#include "Ask/AskRetriever.h"
#include "Ask/AskThread.h"
#include "Settings/Store/RemoteProcessingGate.h"
#include "Settings/Store/SettingsRecords.h"

#include <QUrl>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppSettings;
class LlamaModelInventory;
class LocalRuntimeGate;
class QNetworkAccessManager;

// What Ask's live wiring reaches. The catalogue is injected: the shipped manifest pins no model.
struct AskLiveServices {
    std::shared_ptr<MeetingsDatabase> meetings;
    AppSettings* settings = nullptr;
    std::shared_ptr<LocalRuntimeGate> gate;  // none: the built-in roads are not configured
    LlamaModelInventory* models = nullptr;   // none: no built-in model counts as downloaded
    QNetworkAccessManager* session = nullptr;
    std::vector<LlamaModelCatalog::Entry> runtimeCatalogue = LlamaModelCatalog::all();
    AskSleep sleep;  // empty: the live wait
};

// The Ask settings as one question sees them.
struct AskConfiguration {
    AskProvider chatProvider = AskProvider::builtIn;
    std::string chatModel;
    std::optional<QUrl> chatEndpoint;
    std::optional<std::string> chatKey;
    AskProvider embeddingProvider = AskProvider::builtIn;
    std::string embeddingModel;
    std::optional<QUrl> embeddingEndpoint;
    std::optional<std::string> embeddingKey;
    RemoteProcessingGate::Verdict chatVerdict = RemoteProcessingGate::Verdict::allowed;
    RemoteProcessingGate::Verdict embeddingVerdict = RemoteProcessingGate::Verdict::allowed;
    std::string language;
    std::string provenance;

    // Everything but the keys, read on the main thread.
    static AskConfiguration of(const AppSettings& settings);
    // The two keys from the keyring, read off the main thread.
    static QCoro::Task<AskConfiguration> read(const AppSettings& settings);
    bool isUsable(const std::vector<LlamaModelCatalog::Entry>& runtimeCatalogue) const;
};

namespace AskLive {

// "AI answers on this computer · …" for the settings as they are.
std::string provenance(const AskSettingsState& ask);

// One question: the refusals in their order, retrieval, then the cited answer.
QCoro::Task<std::expected<AskAnswer, AskFailure>> run(std::string question, std::vector<AskAnswerer::PriorTurn> history,
                                                      AskConfiguration configuration, AskCorpus corpus,
                                                      AskLiveServices services);

// The live thread's answering function: settings now, keys off the main thread, then `run`.
QCoro::Task<std::expected<AskAnswer, AskFailure>> answerLive(std::string question,
                                                             std::vector<AskAnswerer::PriorTurn> history,
                                                             AskLiveServices services);
// Whether, and with what, the index can be built now.
QCoro::Task<AskIndexerReadiness> readiness(AskLiveServices services);

}  // namespace AskLive
