#include "Protocol/Generation/OpenAIProtocolGenerator.h"

#include "Protocol/Generation/GenerationText.h"
#include "Protocol/Generation/LineBuffer.h"
#include "Settings/Store/RemoteProcessingGate.h"
#include "Support/Logging.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

TALLYHOLLOW_LOG(openAIGeneratorLog, "OpenAIProtocolGenerator")

namespace {

constexpr std::size_t errorBodyLimit = 500;
constexpr qint64 readAheadBytes = 256 * 1024;

void authorize(QNetworkRequest& request, const std::optional<std::string>& apiKey)
{
    if (apiKey && !apiKey->empty()) {
        request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*apiKey));
    }
}

int milliseconds(double seconds)
{
    return int(std::clamp(seconds * 1000.0, 1.0, double(std::numeric_limits<int>::max())));
}

std::string_view view(const QByteArray& bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

// Takes everything that has arrived in one read, into a buffer kept for the whole reply:
// readAll() allocates a new array on every call and reads in several steps.
template <class OnBytes>
void drain(QIODevice& device, std::vector<char>& buffer, OnBytes onBytes)
{
    const qint64 available = device.bytesAvailable();
    if (available <= 0) {
        return;
    }
    if (buffer.size() < std::size_t(available)) {
        buffer.resize(std::size_t(available));
    }
    const qint64 got = device.read(buffer.data(), available);
    if (got > 0) {
        onBytes(std::string_view(buffer.data(), std::size_t(got)));
    }
}

struct Reply {
    // Handlers capture the call's frame: none may run once the call has returned.
    void operator()(QNetworkReply* reply) const noexcept
    {
        reply->disconnect();
        reply->deleteLater();
    }
};
using ReplyHandle = std::unique_ptr<QNetworkReply, Reply>;

}  // namespace

OutputProvenanceDescriptor OpenAIProtocolGenerator::outputProvenanceDescriptor() const
{
    return {"openAICompatible", m_settings.model, OutputExecution::external};
}

QCoro::Task<ProtocolResult> OpenAIProtocolGenerator::complete(std::string system, std::string user,
                                                              std::optional<double> maxSeconds,
                                                              CancellationToken cancel)
{
    return send(std::move(system), std::move(user), maxSeconds, {}, std::move(cancel));
}

QCoro::Task<ProtocolResult> OpenAIProtocolGenerator::completeChoice(std::string system, std::string user,
                                                                    std::vector<std::string>,
                                                                    std::optional<double> maxSeconds,
                                                                    CancellationToken cancel)
{
    return send(std::move(system), std::move(user), maxSeconds, {}, std::move(cancel));
}

QCoro::Task<ProtocolResult> OpenAIProtocolGenerator::send(std::string system, std::string user,
                                                          std::optional<double> maxSeconds,
                                                          std::vector<std::string> choices, CancellationToken cancel)
{
    // Everything the call uses is copied into the coroutine frame first.
    const Settings settings = m_settings;
    const auto body = OpenAIWire::requestBody(settings.model, system, user, settings.maxOutputTokens,
                                              bool(settings.onUsage), choices);
    if (!body) {
        co_return std::unexpected(ProtocolError::requestNotEncodable());
    }
    const QUrl url = OpenAIWire::chatCompletionsURL(settings.endpoint);
    const std::string endpointForLog = OpenAIWire::loggable(url);
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    authorize(request, settings.apiKey);
    // The time-out interval is silence between data; the whole-call limit is the timer below.
    request.setTransferTimeout(milliseconds(settings.timeoutSeconds));
    qCInfo(openAIGeneratorLog, "Calling the OpenAI-compatible API (%s)...", logging::redacted.data());

    double limit = maxSeconds.value_or(settings.maxTotalSeconds);
    if (!std::isfinite(limit) || limit <= 0) {
        limit = settings.maxTotalSeconds;  // a limit that means nothing is no limit of the call's own
    }
    const bool failOnTruncation = choices.empty();

    ReplyHandle reply(settings.session->post(request, QByteArray::fromStdString(*body)));
    QNetworkReply* const raw = reply.get();
    // The network thread reads ahead only this far, so a stream that arrives faster than it is
    // parsed waits in the socket, not in memory.
    raw->setReadBufferSize(readAheadBytes);

    bool timedOut = false;
    const auto cancelled = std::make_shared<bool>(false);
    std::optional<int> status;
    OpenAIWire::StreamReading reading;
    std::string errorBody;
    bool errorBodyComplete = false;
    LineBuffer lines;
    std::vector<char> readBuffer;

    const auto onLine = [&](std::string_view line) {
        if (status && (*status < 200 || *status > 299)) {
            errorBody.append(line);
            errorBodyComplete = generationtext::characterCount(errorBody) > errorBodyLimit;
            return !errorBodyComplete;
        }
        OpenAIWire::readSSELine(line, reading);
        return true;
    };
    const auto readStatus = [&] {
        if (!status) {
            const QVariant code = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (code.isValid()) {
                status = code.toInt();
            }
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [&] {
        readStatus();
        if (errorBodyComplete) {
            raw->readAll();
            return;
        }
        drain(*raw, readBuffer, [&](std::string_view bytes) { lines.append(bytes, onLine); });
        if (errorBodyComplete) {
            raw->abort();  // enough of the error body is read
        }
    });
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, raw, [&] {
        timedOut = true;
        raw->abort();
    });
    limitTimer.start(milliseconds(limit));
    const auto cancelRegistration = cancel.onCancel([&] {
        // Runs on the thread that cancels; the reply is aborted on its own thread.
        QMetaObject::invokeMethod(
            raw,
            [raw, cancelled] {
                *cancelled = true;
                raw->abort();
            },
            Qt::QueuedConnection);
    });

    if (!raw->isFinished()) {
        co_await qCoro(raw, &QNetworkReply::finished);
    }
    limitTimer.stop();
    readStatus();
    if (!errorBodyComplete && raw->isOpen()) {  // an aborted reply has nothing left to read
        lines.append(view(raw->readAll()), onLine);
        lines.finish(onLine);
    }

    if (timedOut) {
        co_return std::unexpected(ProtocolError::generationTimedOut((long long)(limit)));
    }
    if (*cancelled) {
        co_return std::unexpected(ProtocolError::cancelled());
    }
    if (!status) {
        const std::string message = raw->errorString().toStdString();
        qCCritical(openAIGeneratorLog).noquote() << logging::Line("openai_connection_failed")
                                                        .field("endpoint", endpointForLog)
                                                        .field("model", settings.model)
                                                        .field("error", message);
        co_return std::unexpected(ProtocolError::connectionFailed(message));
    }
    if (*status < 200 || *status > 299) {
        // The body may quote what was sent; it stays out of the log.
        qCCritical(openAIGeneratorLog).noquote() << logging::Line("openai_http_error")
                                                        .field("status", *status)
                                                        .field("endpoint", endpointForLog)
                                                        .field("body", logging::Private {errorBody});
        co_return std::unexpected(ProtocolError::httpError(*status, std::move(errorBody)));
    }
    if (raw->error() != QNetworkReply::NoError) {
        // The stream broke off after the answer began (a reset, the silence limit).
        co_return std::unexpected(ProtocolError::transferFailed(raw->errorString().toStdString()));
    }

    std::string& content = reading.content;
    const auto split = OpenAIWire::splitReasoning(content);
    if (settings.onUsage) {
        LLMCallUsage reported = reading.usage.value_or(LLMCallUsage {});
        reported.reasoningChars = std::int64_t(reading.reasoningCharacters + split.removedCharacters);
        reported.contentChars = std::int64_t(generationtext::characterCount(split.visible));
        reported.finishReason = reading.finishReason;
        settings.onUsage(reported);
    }
    if (reading.finishReason == "length" && failOnTruncation) {
        qCCritical(openAIGeneratorLog).noquote()
            << logging::Line("openai_truncated").field("finish_reason", "length").field("model", settings.model);
        co_return std::unexpected(ProtocolError::protocolTruncated());
    }
    const std::string_view answer = generationtext::trimWhitespace(content);
    if (answer.empty()) {
        co_return std::unexpected(ProtocolError::emptyProtocol());
    }
    // Trimmed in place: the reply is not copied again.
    const auto start = std::size_t(answer.data() - content.data());
    content.resize(start + answer.size());
    content.erase(0, start);
    co_return std::move(content);
}

QCoro::Task<std::expected<std::vector<std::string>, ProtocolError>> OpenAIProtocolGenerator::testConnection(
    std::string endpoint, std::optional<std::string> apiKey, QNetworkAccessManager* session)
{
    const QUrl url(QString::fromStdString(endpoint), QUrl::StrictMode);
    if (endpoint.empty() || !url.isValid()) {
        co_return std::unexpected(ProtocolError::connectionFailed("Invalid endpoint URL"));
    }
    if (RemoteProcessingGate::classify(endpoint).kind == RemoteProcessingGate::Destination::Kind::cleartextRemote) {
        co_return std::unexpected(ProtocolError::connectionFailed(
            "This address uses plain HTTP, so nothing is sent to it. Transcripts and your API key would cross the "
            "network unencrypted. Use an https:// address instead."));
    }
    QNetworkRequest request(OpenAIWire::modelsURL(url));
    request.setTransferTimeout(10'000);
    authorize(request, apiKey);
    ReplyHandle reply(session->get(request));
    if (!reply->isFinished()) {
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    }
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid()) {
        co_return std::unexpected(ProtocolError::connectionFailed(reply->errorString().toStdString()));
    }
    if (code.toInt() < 200 || code.toInt() > 299) {
        co_return std::unexpected(ProtocolError::httpError(code.toInt(), "Failed to fetch models"));
    }
    std::vector<std::string> ids;
    const QByteArray body = reply->readAll();
    const auto parsed = jsonenc::parse(std::string_view(body.constData(), std::size_t(body.size())));
    if (parsed && parsed->is_object()) {
        const auto data = parsed->find("data");
        if (data != parsed->end() && data->is_array()) {
            for (const auto& model : *data) {
                if (model.is_object() && model.contains("id") && model["id"].is_string()) {
                    ids.push_back(model["id"].get<std::string>());
                }
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    co_return ids;
}
