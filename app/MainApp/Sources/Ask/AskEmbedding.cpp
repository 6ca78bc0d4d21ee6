#include "Ask/AskEmbedding.h"

#include "Inference/LlamaServerSupervisor.h"
#include "Inference/LocalRuntimeGate.h"
#include "Support/Logging.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <memory>

TALLYHOLLOW_LOG(askEmbeddingLog, "AskEmbeddingClient")

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const noexcept
    {
        reply->disconnect();
        reply->deleteLater();
    }
};

int milliseconds(double seconds)
{
    return int(std::clamp(seconds * 1000.0, 1.0, 2.0e9));
}

}  // namespace

AskSleep askLiveSleep()
{
    return LlamaServerSupervisor::liveSleep();
}

std::string AskEmbeddingError::userMessage() const
{
    switch (kind) {
    case Kind::invalidEndpoint:
        return "Not a usable embeddings endpoint: " + text;
    case Kind::http:
        return "Embeddings request failed (HTTP " + std::to_string(status) + "): " + text;
    case Kind::transport:
        return "Couldn't reach the embeddings endpoint: " + text;
    case Kind::malformedResponse:
        return "Unexpected reply from the embeddings endpoint: " + text;
    case Kind::dimensionMismatch:
        return "The model returned " + std::to_string(got) + "-dimensional vectors, but " + std::to_string(expected) +
               " was expected. The endpoint is probably serving a different model.";
    }
    return text;
}

namespace AskEmbeddingModelCatalog {

std::vector<Entry> from(const std::vector<LlamaModelCatalog::Entry>& runtimeModels)
{
    std::vector<Entry> entries;
    for (const auto& model : LlamaModelCatalog::embeddingModels(runtimeModels)) {
        if (model.id == qwen3Tag) {
            entries.push_back({model.id, 1024,
                               "Instruct: Given a question, retrieve the meeting excerpt that answers it\nQuery: {text}", ""});
        }
    }
    return entries;
}

const std::vector<Entry>& all()
{
    static const std::vector<Entry> entries = from(LlamaModelCatalog::all());
    return entries;
}

std::optional<Entry> entry(std::string_view tag, const std::vector<Entry>& entries)
{
    for (const Entry& candidate : entries) {
        if (candidate.tag == tag) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace AskEmbeddingModelCatalog

std::string AskEmbeddingClient::queryInput(std::string_view question) const
{
    if (model.queryTemplate.empty()) {
        return std::string(question);
    }
    std::string input;
    std::string_view rest = model.queryTemplate;
    constexpr std::string_view placeholder = "{text}";
    for (auto at = rest.find(placeholder); at != std::string_view::npos; at = rest.find(placeholder)) {
        input += rest.substr(0, at);
        input += question;
        rest.remove_prefix(at + placeholder.size());
    }
    input += rest;
    return input;
}

QUrl AskEmbeddingClient::embeddingsURL(const QUrl& endpoint)
{
    QUrl url = endpoint;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    if (path.endsWith(QLatin1String("/embeddings")) || path == QLatin1String("embeddings")) {
        path.chop(int(QStringLiteral("embeddings").size()));
        while (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
    }
    url.setPath(path + QStringLiteral("/embeddings"));
    return url;
}

bool AskEmbeddingClient::readsAsTransport(std::string_view body)
{
    std::string lower(body);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const std::string_view word : {"eof", "connection reset", "broken pipe", "connection refused", "timeout"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool AskEmbeddingClient::isRetryable(const AskEmbeddingError& error)
{
    return error.kind == AskEmbeddingError::Kind::transport ||
           (error.kind == AskEmbeddingError::Kind::http && (error.status >= 500 || readsAsTransport(error.text)));
}

std::string AskEmbeddingClient::requestBody(const std::string& tag, const std::vector<std::string>& inputs)
{
    return nlohmann::json {{"model", tag}, {"input", inputs}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<AskVectorList, AskEmbeddingError> AskEmbeddingClient::decode(std::string_view body, std::size_t inputs,
                                                                           std::optional<std::int64_t> expectedDimension)
{
    struct Item {
        std::int64_t order = 0;
        std::vector<float> values;
    };
    std::vector<Item> items;
    try {
        const auto document = vocalbrook::parseJsonOrThrow(body);
        const auto& data = document.at("data");
        if (!data.is_array()) {
            return std::unexpected(AskEmbeddingError::malformed("\"data\" is not an array"));
        }
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto& item = data[i];
            const auto& embedding = item.at("embedding");
            if (!embedding.is_array()) {
                return std::unexpected(AskEmbeddingError::malformed("\"embedding\" is not an array"));
            }
            Item read {std::int64_t(i), {}};
            if (const auto index = item.find("index"); index != item.end() && !index->is_null()) {
                if (!index->is_number_integer()) {
                    return std::unexpected(AskEmbeddingError::malformed("\"index\" is not an integer"));
                }
                read.order = index->get<std::int64_t>();
            }
            read.values.reserve(embedding.size());
            for (const auto& number : embedding) {
                if (!number.is_number()) {
                    return std::unexpected(AskEmbeddingError::malformed("\"embedding\" holds something other than numbers"));
                }
                read.values.push_back(number.get<float>());
            }
            items.push_back(std::move(read));
        }
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(AskEmbeddingError::malformed(error.what()));
    }
    if (items.size() != inputs) {
        return std::unexpected(AskEmbeddingError::malformed("asked for " + std::to_string(inputs) + " vectors, got " +
                                                            std::to_string(items.size())));
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.order < b.order; });
    AskVectorList vectors;
    for (Item& item : items) {
        if (expectedDimension && std::int64_t(item.values.size()) != *expectedDimension) {
            return std::unexpected(AskEmbeddingError::dimensionMismatch(*expectedDimension, std::int64_t(item.values.size())));
        }
        vectors.push_back(std::move(item.values));
    }
    return vectors;
}

QCoro::Task<std::expected<AskVectorList, AskEmbeddingError>> AskEmbeddingClient::send(std::vector<std::string> inputs) const
{
    QNetworkRequest request(embeddingsURL(endpoint));
    request.setRawHeader("Content-Type", "application/json");
    if (apiKey && !apiKey->empty()) {
        request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + *apiKey));
    }
    request.setTransferTimeout(milliseconds(timeoutSeconds));
    const std::size_t count = inputs.size();
    const std::optional<std::int64_t> dimension = model.expectedDimension;
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        session->post(request, QByteArray::fromStdString(requestBody(model.tag, inputs))));
    if (!reply->isFinished()) {
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    }
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray body = reply->readAll();
    if (!code.isValid()) {
        co_return std::unexpected(AskEmbeddingError::transport(reply->errorString().toStdString()));
    }
    const int status = code.toInt();
    if (status < 200 || status > 299) {
        const QString text = QString::fromUtf8(body);
        const bool valid = text.toUtf8() == body;
        co_return std::unexpected(AskEmbeddingError::http(status, valid ? body.toStdString() : std::string()));
    }
    co_return decode(std::string_view(body.constData(), std::size_t(body.size())), count, dimension);
}

QCoro::Task<std::expected<AskVectorList, AskEmbeddingError>> AskEmbeddingClient::embed(std::vector<std::string> inputs) const
{
    const AskSleep wait = sleep ? sleep : askLiveSleep();
    for (int attempt = 1;; ++attempt) {
        auto sent = send(inputs);
        auto result = co_await std::move(sent);
        if (result || !isRetryable(result.error()) || attempt >= maxAttempts) {
            co_return result;
        }
        qCInfo(askEmbeddingLog, "embedding attempt %d failed, retrying", attempt);
        auto waited = wait(attempt * 0.5, CancellationToken {});
        co_await std::move(waited);
    }
}

QCoro::Task<std::expected<std::vector<float>, AskEmbeddingError>> AskEmbeddingClient::embedQuery(std::string text) const
{
    auto embedded = embed({queryInput(text)});
    auto vectors = co_await std::move(embedded);
    if (!vectors) {
        co_return std::unexpected(vectors.error());
    }
    co_return std::move(vectors->front());
}

QCoro::Task<std::expected<AskVectorList, AskEmbeddingError>> AskEmbeddingClient::embedDocuments(
    std::vector<std::string> texts) const
{
    AskVectorList all;
    const std::size_t size = std::size_t(std::max(1, batchSize));
    for (std::size_t start = 0; start < texts.size(); start += size) {
        std::vector<std::string> batch(texts.begin() + std::ptrdiff_t(start),
                                       texts.begin() + std::ptrdiff_t(std::min(texts.size(), start + size)));
        auto embedded = embed(std::move(batch));
        auto vectors = co_await std::move(embedded);
        if (!vectors) {
            co_return std::unexpected(vectors.error());
        }
        for (auto& vector : *vectors) {
            all.push_back(std::move(vector));
        }
    }
    co_return all;
}

AskEmbeddingClient BuiltInEmbedding::client(const std::string& baseURL, const std::string& apiKey,
                                            QNetworkAccessManager* session) const
{
    const auto described = AskEmbeddingModelCatalog::entry(model, AskEmbeddingModelCatalog::from(runtimeCatalogue));
    const auto runtimeEntry = LlamaModelCatalog::entry(model, runtimeCatalogue);
    AskEmbeddingClient made;
    made.model = {runtimeEntry ? runtimeEntry->slot : model, described ? described->queryTemplate : std::string(),
                  described ? described->documentTemplate : std::string(),
                  described ? std::optional<std::int64_t>(described->dimension) : std::nullopt};
    made.endpoint = QUrl(QString::fromStdString(baseURL));
    made.apiKey = apiKey;
    made.session = session;
    made.sleep = sleep;
    return made;
}

namespace {

using QueryResult = std::expected<std::vector<float>, AskEmbeddingError>;
using DocumentsResult = std::expected<AskVectorList, AskEmbeddingError>;

// Plain functions with their arguments by value: a coroutine lambda's captures would live in
// the lambda, not in the frame.
QCoro::Task<QueryResult> leasedQuery(AskEmbeddingClient client, std::string text)
{
    auto embedded = client.embedQuery(std::move(text));
    co_return co_await std::move(embedded);
}

QCoro::Task<DocumentsResult> leasedDocuments(AskEmbeddingClient client, std::vector<std::string> texts)
{
    auto embedded = client.embedDocuments(std::move(texts));
    co_return co_await std::move(embedded);
}

template <class Value>
std::expected<Value, std::string> flattened(std::expected<std::expected<Value, AskEmbeddingError>, LlamaRuntimeError> outcome)
{
    if (!outcome) {
        return std::unexpected(outcome.error().userMessage());
    }
    if (!*outcome) {
        return std::unexpected(outcome->error().userMessage());
    }
    return std::move(**outcome);
}

}  // namespace

QCoro::Task<std::expected<std::vector<float>, std::string>> BuiltInEmbedding::embedQuery(std::string text) const
{
    const BuiltInEmbedding self = *this;
    std::function<QCoro::Task<QueryResult>(LocalRuntimeAccess)> operation = [self, text](LocalRuntimeAccess access) {
        return leasedQuery(self.client(access.endpoint.baseURL, access.endpoint.apiKey, access.session), text);
    };
    auto leased = gate->withRunningServer<QueryResult>(contextTokens, std::move(operation));
    co_return flattened(co_await std::move(leased));
}

QCoro::Task<std::expected<AskVectorList, std::string>> BuiltInEmbedding::embedDocuments(std::vector<std::string> texts) const
{
    const BuiltInEmbedding self = *this;
    std::function<QCoro::Task<DocumentsResult>(LocalRuntimeAccess)> operation = [self, texts](LocalRuntimeAccess access) {
        return leasedDocuments(self.client(access.endpoint.baseURL, access.endpoint.apiKey, access.session), texts);
    };
    auto leased = gate->withRunningServer<DocumentsResult>(contextTokens, std::move(operation));
    co_return flattened(co_await std::move(leased));
}
