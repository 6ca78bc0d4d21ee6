#include "Ask/AskLive.h"

#include "Ask/AskIndexStamp.h"
#include "Inference/LlamaModelInventory.h"
#include "Inference/LocalRuntimeGate.h"
#include "Protocol/Generation/ProtocolGeneratorFactory.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/KeychainHelper.h"
#include "Support/WorkerThreads.h"

#include <QPointer>

namespace {

std::optional<QUrl> parsed(const std::string& text)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

std::optional<std::string> nonEmpty(std::optional<std::string> key)
{
    return key && !key->empty() ? key : std::nullopt;
}

QCoro::Task<std::expected<std::vector<float>, std::string>> viaClient(AskEmbeddingClient client, std::string text)
{
    auto embedded = client.embedQuery(std::move(text));
    auto vector = co_await std::move(embedded);
    if (!vector) {
        co_return std::unexpected(vector.error().userMessage());
    }
    co_return std::move(*vector);
}

QCoro::Task<std::expected<AskVectorList, std::string>> documentsViaClient(AskEmbeddingClient client,
                                                                          std::vector<std::string> texts)
{
    auto embedded = client.embedDocuments(std::move(texts));
    auto vectors = co_await std::move(embedded);
    if (!vectors) {
        co_return std::unexpected(vectors.error().userMessage());
    }
    co_return std::move(*vectors);
}

QCoro::Task<std::expected<std::vector<float>, std::string>> viaBuiltIn(BuiltInEmbedding embedding, std::string text)
{
    auto embedded = embedding.embedQuery(std::move(text));
    co_return co_await std::move(embedded);
}

QCoro::Task<std::expected<AskVectorList, std::string>> documentsViaBuiltIn(BuiltInEmbedding embedding,
                                                                           std::vector<std::string> texts)
{
    auto embedded = embedding.embedDocuments(std::move(texts));
    co_return co_await std::move(embedded);
}

AskEmbeddingClient endpointClient(const AskConfiguration& configuration, const AskLiveServices& services)
{
    AskEmbeddingClient client;
    const auto described = AskEmbeddingModelCatalog::entry(configuration.embeddingModel,
                                                           AskEmbeddingModelCatalog::from(services.runtimeCatalogue));
    client.model = described ? AskEmbeddingClient::Model {described->tag, described->queryTemplate, described->documentTemplate,
                                                          described->dimension}
                             : AskEmbeddingClient::Model {configuration.embeddingModel, {}, {}, std::nullopt};
    client.endpoint = *configuration.embeddingEndpoint;
    client.apiKey = configuration.embeddingKey;
    client.session = services.session;
    client.sleep = services.sleep;
    return client;
}

}  // namespace

AskConfiguration AskConfiguration::of(const AppSettings& settings)
{
    const AskSettingsState ask = settings.ask();
    AskConfiguration c;
    c.chatProvider = ask.chatProvider;
    c.chatModel = ask.chatProvider == AskProvider::openAICompatible ? ask.chatModelName : ask.chatModel;
    c.chatEndpoint = parsed(ask.chatEndpoint);
    c.embeddingProvider = ask.embeddingProvider;
    c.embeddingModel = ask.embeddingProvider == AskProvider::openAICompatible ? ask.embeddingModelName : ask.embeddingModel;
    c.embeddingEndpoint = ask.embeddingProvider == AskProvider::openAICompatible
                              ? parsed(ask.embeddingEndpoint)
                              : parsed(std::string(defaultLocalEndpoint));  // never used to reach anything
    c.chatVerdict = settings.askAnswersRemoteVerdict();
    c.embeddingVerdict = settings.askIndexingRemoteVerdict();
    c.language = settings.protocolLanguage().toStdString();
    c.provenance = AskLive::provenance(ask);
    return c;
}

QCoro::Task<AskConfiguration> AskConfiguration::read(const AppSettings& settings)
{
    AskConfiguration configuration = of(settings);
    auto reading = awaitOnWorker([service = settings.keychainService()] {
        return std::pair {KeychainHelper::read("askChatAPIKey", service), KeychainHelper::read("askEmbeddingAPIKey", service)};
    });
    auto [chatKey, embeddingKey] = co_await std::move(reading);
    configuration.chatKey = nonEmpty(std::move(chatKey));
    configuration.embeddingKey = nonEmpty(std::move(embeddingKey));
    co_return configuration;
}

bool AskConfiguration::isUsable(const std::vector<LlamaModelCatalog::Entry>& runtimeCatalogue) const
{
    if (chatModel.empty() || embeddingModel.empty() || !embeddingEndpoint) {
        return false;
    }
    if (embeddingProvider == AskProvider::builtIn) {
        const auto entry = LlamaModelCatalog::entry(embeddingModel, runtimeCatalogue);
        if (!entry || entry->role != LlamaModelCatalog::Role::embedding) {
            return false;
        }
    }
    return chatProvider != AskProvider::openAICompatible || chatEndpoint.has_value();
}

namespace AskLive {

std::string provenance(const AskSettingsState& ask)
{
    const bool external = ask.chatProvider == AskProvider::openAICompatible;
    return AskProvenance::line(ask.chatProvider, external ? ask.chatModelName : ask.chatModel, ask.chatEndpoint,
                               ask.embeddingProvider, ask.embeddingEndpoint);
}

QCoro::Task<std::expected<AskAnswer, AskFailure>> run(std::string question, std::vector<AskAnswerer::PriorTurn> history,
                                                      AskConfiguration configuration, AskCorpus corpus,
                                                      AskLiveServices services)
{
    AskQueryEmbedding embed;
    if (configuration.embeddingProvider == AskProvider::openAICompatible) {
        if (configuration.embeddingVerdict != RemoteProcessingGate::Verdict::allowed || !configuration.embeddingEndpoint) {
            co_return std::unexpected(AskFailure::refused(AskError::remoteNotAccepted));
        }
        embed = [client = endpointClient(configuration, services)](std::string text) { return viaClient(client, std::move(text)); };
    } else {
        if (!services.gate) {
            co_return std::unexpected(AskFailure::refused(AskError::notConfigured));
        }
        embed = [embedding = BuiltInEmbedding {configuration.embeddingModel, services.gate.get(), services.runtimeCatalogue,
                                               services.sleep}](std::string text) { return viaBuiltIn(embedding, std::move(text)); };
    }
    const AskRetriever retriever {corpus, std::move(embed), configuration.embeddingModel,
                                  AskThresholds::forModel(configuration.embeddingModel), services.runtimeCatalogue};
    auto retrieving = retriever.retrieve(question);
    auto retrieval = co_await std::move(retrieving);
    if (!retrieval) {
        co_return std::unexpected(AskFailure {retrieval.error(), std::nullopt});
    }
    if (configuration.chatVerdict != RemoteProcessingGate::Verdict::allowed) {
        co_return std::unexpected(AskFailure::refused(AskError::remoteNotAccepted));
    }
    if (configuration.chatModel.empty()) {
        co_return std::unexpected(AskFailure::refused(AskError::notConfigured));
    }
    GeneratorSpec spec;
    if (configuration.chatProvider == AskProvider::openAICompatible) {
        const QUrl endpoint = configuration.chatEndpoint.value_or(QUrl());
        if (!endpoint.isValid() || endpoint.isEmpty()) {
            co_return std::unexpected(AskFailure::refused(AskError::notConfigured));
        }
        spec.value = GeneratorSpec::OpenAICompatible {endpoint, configuration.chatModel, configuration.chatKey};
    } else {
        if (!services.gate) {
            co_return std::unexpected(AskFailure::refused(AskError::notConfigured));
        }
        spec.value = GeneratorSpec::Local {configuration.chatModel, services.gate};
    }
    const AskAnswerer answerer {ProtocolGeneratorFactory::make(spec, configuration.language, services.session),
                                configuration.chatProvider};
    auto answering = answerer.answer(question, std::move(*retrieval), configuration.provenance, std::move(history));
    auto answer = co_await std::move(answering);
    if (!answer) {
        co_return std::unexpected(AskFailure {answer.error(), std::nullopt});
    }
    co_return std::move(*answer);
}

QCoro::Task<std::expected<AskAnswer, AskFailure>> answerLive(std::string question, std::vector<AskAnswerer::PriorTurn> history,
                                                             AskLiveServices services)
{
    // Settings on the main thread now; the workspace is the one active as the question is asked.
    const AskConfiguration settingsNow = AskConfiguration::of(*services.settings);
    if (!settingsNow.isUsable(services.runtimeCatalogue)) {
        co_return std::unexpected(AskFailure::refused(AskError::notConfigured));
    }
    const AskCorpus corpus {services.meetings, WorkspaceID {services.settings->activeWorkspaceID().toStdString()}};
    auto reading = AskConfiguration::read(*services.settings);
    AskConfiguration configuration = co_await std::move(reading);
    auto running = run(std::move(question), std::move(history), std::move(configuration), corpus, std::move(services));
    co_return co_await std::move(running);
}

}  // namespace AskLive

std::unique_ptr<AskThread> AskThread::live(const AskLiveServices& services, QObject* parent)
{
    return std::make_unique<AskThread>(
        [services](std::string question, std::vector<AskAnswerer::PriorTurn> history) {
            return AskLive::answerLive(std::move(question), std::move(history), services);
        },
        parent);
}

namespace AskLive {

QCoro::Task<AskIndexerReadiness> readiness(AskLiveServices services)
{
    if (!services.settings) {
        co_return AskIndexerReadiness::notConfigured();
    }
    const AskSettingsState ask = services.settings->ask();
    const bool external = ask.embeddingProvider == AskProvider::openAICompatible;
    const std::string model = external ? ask.embeddingModelName : ask.embeddingModel;
    if (model.empty()) {
        co_return AskIndexerReadiness::notConfigured();
    }
    const std::string stamp = AskIndexStamp::of(model, services.runtimeCatalogue);
    if (external) {
        // Nothing leaves for a server the user has not confirmed for indexing.
        if (services.settings->askIndexingRemoteVerdict() != RemoteProcessingGate::Verdict::allowed) {
            co_return AskIndexerReadiness::unavailable("the embedding server isn't confirmed");
        }
        auto reading = AskConfiguration::read(*services.settings);
        const AskConfiguration configuration = co_await std::move(reading);
        if (!configuration.embeddingEndpoint) {
            co_return AskIndexerReadiness::notConfigured();
        }
        co_return AskIndexerReadiness::ready(
            {stamp, [client = endpointClient(configuration, services)](std::vector<std::string> texts) {
                 return documentsViaClient(client, std::move(texts));
             }});
    }
    const auto entry = LlamaModelCatalog::entry(model, services.runtimeCatalogue);
    if (!entry || entry->role != LlamaModelCatalog::Role::embedding || !services.gate) {
        co_return AskIndexerReadiness::notConfigured();
    }
    if (!services.models) {
        co_return AskIndexerReadiness::unavailable("the embedding model isn't downloaded");
    }
    const auto state = services.models->states().find(model);
    if (state == services.models->states().end() || state->second.kind != LlamaModelState::Kind::downloaded) {
        co_return AskIndexerReadiness::unavailable("the embedding model isn't downloaded");
    }
    co_return AskIndexerReadiness::ready(
        {stamp, [embedding = BuiltInEmbedding {model, services.gate.get(), services.runtimeCatalogue, services.sleep}](
                    std::vector<std::string> texts) { return documentsViaBuiltIn(embedding, std::move(texts)); }});
}

}  // namespace AskLive

std::unique_ptr<AskIndexer> AskIndexer::live(const AskLiveServices& services, std::function<bool()> isPipelineBusy,
                                             std::function<std::optional<ProcessingHold>()> processingHold, QObject* parent)
{
    AskIndexer::Wiring wiring;
    wiring.meetings = services.meetings;
    wiring.currentModelID = [services] {
        const AskSettingsState ask = services.settings->ask();
        const std::string model = ask.embeddingProvider == AskProvider::openAICompatible ? ask.embeddingModelName : ask.embeddingModel;
        return model.empty() ? std::string() : AskIndexStamp::of(model, services.runtimeCatalogue);
    };
    wiring.readiness = [services] { return AskLive::readiness(services); };
    wiring.isPipelineBusy = std::move(isPipelineBusy);
    wiring.processingHold = std::move(processingHold);
    wiring.sleep = services.sleep;
    return std::make_unique<AskIndexer>(std::move(wiring), parent);
}
