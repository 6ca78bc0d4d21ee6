#pragma once

#include "Inference/LlamaModelCatalog.h"
#include "Support/CancellationToken.h"

#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QNetworkAccessManager;
class LocalRuntimeGate;

// A wait that the tests replace; a cancelled token ends it early.
using AskSleep = std::function<QCoro::Task<>(double seconds, CancellationToken cancel)>;
AskSleep askLiveSleep();

using AskVectorList = std::vector<std::vector<float>>;

struct AskEmbeddingError {
    enum class Kind { invalidEndpoint, http, transport, malformedResponse, dimensionMismatch };
    Kind kind = Kind::transport;
    int status = 0;    // http
    std::string text;  // http: the body; otherwise the detail
    std::int64_t expected = 0;
    std::int64_t got = 0;

    static AskEmbeddingError http(int status, std::string body) { return {Kind::http, status, std::move(body), 0, 0}; }
    static AskEmbeddingError transport(std::string detail) { return {Kind::transport, 0, std::move(detail), 0, 0}; }
    static AskEmbeddingError malformed(std::string detail) { return {Kind::malformedResponse, 0, std::move(detail), 0, 0}; }
    static AskEmbeddingError dimensionMismatch(std::int64_t expected, std::int64_t got)
    {
        return {Kind::dimensionMismatch, 0, {}, expected, got};
    }
    std::string userMessage() const;
    friend bool operator==(const AskEmbeddingError&, const AskEmbeddingError&) = default;
};

// Embedding one question, by either road: the failure is a user-facing sentence (an embedding
// error's or the local runtime's).
using AskQueryEmbedding = std::function<QCoro::Task<std::expected<std::vector<float>, std::string>>(std::string)>;
// Embedding window texts for the index: one vector per text, in order.
using AskTextsEmbedding = std::function<QCoro::Task<std::expected<AskVectorList, std::string>>(std::vector<std::string>)>;

// The embedding models whose question template and vector length are known.
namespace AskEmbeddingModelCatalog {

struct Entry {
    std::string tag;
    std::int64_t dimension = 0;
    std::string queryTemplate;
    std::string documentTemplate;
    friend bool operator==(const Entry&, const Entry&) = default;
};

inline constexpr std::string_view qwen3Tag = "qwen3-embedding:0.6b";

// Built from the runtime catalogue's embedding models, in their order.
std::vector<Entry> from(const std::vector<LlamaModelCatalog::Entry>& runtimeModels);
const std::vector<Entry>& all();
std::optional<Entry> entry(std::string_view tag, const std::vector<Entry>& entries = all());

}  // namespace AskEmbeddingModelCatalog

// One OpenAI-compatible embeddings endpoint. Requests run on the GUI thread's event loop.
struct AskEmbeddingClient {
    struct Model {
        std::string tag;
        std::string queryTemplate;
        std::string documentTemplate;
        std::optional<std::int64_t> expectedDimension;
        friend bool operator==(const Model&, const Model&) = default;
    };

    Model model;
    QUrl endpoint;
    std::optional<std::string> apiKey;
    int batchSize = 16;
    int maxAttempts = 3;
    double timeoutSeconds = 120;
    QNetworkAccessManager* session = nullptr;
    AskSleep sleep;  // empty: the live wait

    QCoro::Task<std::expected<std::vector<float>, AskEmbeddingError>> embedQuery(std::string text) const;
    // The texts unshaped, one request per `batchSize` of them, each with its retries.
    QCoro::Task<std::expected<AskVectorList, AskEmbeddingError>> embedDocuments(std::vector<std::string> texts) const;
    // One list of texts, with the retry rule.
    QCoro::Task<std::expected<AskVectorList, AskEmbeddingError>> embed(std::vector<std::string> inputs) const;

    std::string queryInput(std::string_view question) const;
    static QUrl embeddingsURL(const QUrl& endpoint);
    static std::expected<AskVectorList, AskEmbeddingError> decode(std::string_view body, std::size_t inputs,
                                                                  std::optional<std::int64_t> expectedDimension);
    static bool readsAsTransport(std::string_view body);
    static bool isRetryable(const AskEmbeddingError& error);
    static std::string requestBody(const std::string& tag, const std::vector<std::string>& inputs);

private:
    QCoro::Task<std::expected<AskVectorList, AskEmbeddingError>> send(std::vector<std::string> inputs) const;
};

// A question embedded by the built-in runtime's model: one lease of 8,192 tokens per call.
struct BuiltInEmbedding {
    static constexpr int contextTokens = 8192;

    std::string model;
    LocalRuntimeGate* gate = nullptr;
    std::vector<LlamaModelCatalog::Entry> runtimeCatalogue;
    AskSleep sleep;

    QCoro::Task<std::expected<std::vector<float>, std::string>> embedQuery(std::string text) const;
    // Window texts, all under one lease, unshaped.
    QCoro::Task<std::expected<AskVectorList, std::string>> embedDocuments(std::vector<std::string> texts) const;

    AskEmbeddingClient client(const std::string& baseURL, const std::string& apiKey, QNetworkAccessManager* session) const;
};
