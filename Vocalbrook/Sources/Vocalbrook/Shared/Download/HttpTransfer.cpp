#include "Vocalbrook/Shared/Download/HttpTransfer.h"

#include "Vocalbrook/Shared/Download/CurlGlobal.h"
#include "Vocalbrook/Shared/Download/UrlText.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>

namespace vocalbrook {

namespace {

struct CurlEasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlMultiCleanup {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

struct CurlListCleanup {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListCleanup>;

// Keeps the easy handle attached to the multi handle only while this lives.
class MultiAttachment {
public:
    MultiAttachment(CURLM* multi, CURL* easy) : m_multi(multi), m_easy(easy) { curl_multi_add_handle(multi, easy); }
    ~MultiAttachment() { curl_multi_remove_handle(m_multi, m_easy); }
    MultiAttachment(const MultiAttachment&) = delete;
    MultiAttachment& operator=(const MultiAttachment&) = delete;

private:
    CURLM* m_multi;
    CURL* m_easy;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// State shared with libcurl's callbacks for one transfer.
struct TransferContext {
    const TransferHandlers* handlers = nullptr;
    std::stop_token stopToken;
    CURL* easy = nullptr;
    int headerStatus = 0;
    HeaderFields headerBlock;
    bool responseDelivered = false;
    bool cancelled = false;
    bool abortedByHandler = false;

    HttpResponse currentResponse() const
    {
        HttpResponse response;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        response.statusCode = code != 0 ? static_cast<int>(code) : headerStatus;
        response.headers = headerBlock;
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
            response.url = effective;
        }
        return response;
    }

    void deliverResponse()
    {
        if (responseDelivered) return;
        responseDelivered = true;
        if (handlers->onResponse) handlers->onResponse(currentResponse());
    }
};

std::size_t headerCallback(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& context = *static_cast<TransferContext*>(user);
    const std::size_t length = size * count;
    const std::string_view line = trimmed(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx): forget the previous one's fields.
        context.headerBlock = HeaderFields{};
        const auto space = line.find(' ');
        context.headerStatus = 0;
        if (space != std::string_view::npos) {
            const std::string_view code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), context.headerStatus);
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        context.headerBlock.add(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return length;
}

std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& context = *static_cast<TransferContext*>(user);
    const std::size_t length = size * count;
    if (context.stopToken.stop_requested()) {
        // libcurl may read a lot between two progress calls; stop before writing more.
        context.cancelled = true;
        return 0;
    }
    context.deliverResponse();
    if (context.handlers->onData && !context.handlers->onData(std::string_view(data, length))) {
        context.abortedByHandler = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    return length;
}

int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& context = *static_cast<TransferContext*>(user);
    if (context.stopToken.stop_requested()) {
        context.cancelled = true;
        return 1;
    }
    if (context.handlers->onTick && !context.handlers->onTick()) {
        context.abortedByHandler = true;
        return 1;
    }
    return 0;
}

TransportFailure classify(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransportFailure::timedOut;
    case CURLE_COULDNT_CONNECT: return TransportFailure::cannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportFailure::cannotFindHost;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return TransportFailure::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE: return TransportFailure::secureConnectionFailed;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return TransportFailure::badURL;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return TransportFailure::badServerResponse;
    case CURLE_TOO_MANY_REDIRECTS: return TransportFailure::tooManyRedirects;
    default: return TransportFailure::other;
    }
}

std::string proxyFor(const HttpRequest& request, const SessionConfiguration& configuration)
{
    if (!configuration.proxies) return {};
    const auto parts = url::parse(request.url);
    const std::optional<ProxyEndpoint>& endpoint =
        parts && parts->scheme == "https" ? configuration.proxies->https : configuration.proxies->http;
    if (!endpoint) return {};
    const bool ipv6 = endpoint->host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + endpoint->host + "]" : endpoint->host) + ":" + std::to_string(endpoint->port);
}

}  // namespace

void HeaderFields::add(std::string_view name, std::string_view value)
{
    for (auto& [existingName, existingValue] : m_fields) {
        if (equalsIgnoringCase(existingName, name)) {
            existingValue.append(", ").append(value);
            return;
        }
    }
    m_fields.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> HeaderFields::value(std::string_view name) const
{
    for (const auto& [fieldName, fieldValue] : m_fields) {
        if (equalsIgnoringCase(fieldName, name)) return fieldValue;
    }
    return std::nullopt;
}

void HttpRequest::setHeader(std::string name, std::string value)
{
    for (auto& [existingName, existingValue] : headers) {
        if (equalsIgnoringCase(existingName, name)) {
            existingValue = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HttpRequest::header(std::string_view name) const
{
    for (const auto& [fieldName, fieldValue] : headers) {
        if (equalsIgnoringCase(fieldName, name)) return fieldValue;
    }
    return std::nullopt;
}

std::expected<HttpResponse, TransferFailure> performTransfer(const HttpRequest& request,
                                                             const SessionConfiguration& configuration,
                                                             const TransferHandlers& handlers,
                                                             std::stop_token stopToken)
{
    if (stopToken.stop_requested()) return std::unexpected(TransferFailure{TransferFailure::Kind::cancelled, {}, {}});
    ensureCurlGlobalInit();

    CurlEasy easy{curl_easy_init()};
    CurlMulti multi{curl_multi_init()};
    if (!easy || !multi) {
        return std::unexpected(
            TransferFailure{TransferFailure::Kind::transport, TransportFailure::other, "libcurl could not start"});
    }

    CurlList headerList;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* appended = curl_slist_append(headerList.get(), line.c_str());
        if (!appended) {
            return std::unexpected(
                TransferFailure{TransferFailure::Kind::transport, TransportFailure::other, "out of memory"});
        }
        if (!headerList) headerList.reset(appended);
    }

    TransferContext context;
    context.handlers = &handlers;
    context.stopToken = stopToken;
    context.easy = easy.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    const long timeoutSeconds = std::max(1L, static_cast<long>(std::ceil(request.timeout)));
    const std::string proxy = proxyFor(request, configuration);
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Like a URL request's time-out: the limit is on silence, not on the length of the transfer.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    // An empty proxy string keeps libcurl from reading http_proxy, HTTPS_PROXY, ALL_PROXY and the like itself.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &context);

    CURLcode result = CURLE_OK;
    {
        const MultiAttachment attachment(multi.get(), handle);
        // Declared after the handles, so it is gone before they are.
        const std::stop_callback wakeOnStop(stopToken, [multiHandle = multi.get()] { curl_multi_wakeup(multiHandle); });
        int running = 1;
        while (running) {
            const CURLMcode performed = curl_multi_perform(multi.get(), &running);
            if (performed != CURLM_OK) {
                result = CURLE_RECV_ERROR;
                break;
            }
            if (!running) break;
            // Wakes at least every 50 ms, so the progress callback (cancellation, stall watchdog) runs often.
            curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
        }
    }

    if (result == CURLE_OK) {
        context.deliverResponse();
        return context.currentResponse();
    }
    if (context.cancelled || (stopToken.stop_requested() && !context.abortedByHandler)) {
        return std::unexpected(TransferFailure{TransferFailure::Kind::cancelled, {}, {}});
    }
    if (context.abortedByHandler) {
        return std::unexpected(TransferFailure{TransferFailure::Kind::abortedByHandler, {}, {}});
    }
    std::string message = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
    return std::unexpected(TransferFailure{TransferFailure::Kind::transport, classify(result), std::move(message)});
}

std::expected<BufferedResponse, DownloadError> performInMemory(const HttpRequest& request,
                                                              const SessionConfiguration& configuration,
                                                              std::stop_token stopToken)
{
    std::string body;
    TransferHandlers handlers;
    handlers.onData = [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    auto response = performTransfer(request, configuration, handlers, stopToken);
    if (!response) return std::unexpected(toDownloadError(response.error()));
    return BufferedResponse{std::move(*response), std::move(body)};
}

DownloadError toDownloadError(const TransferFailure& failure)
{
    switch (failure.kind) {
    case TransferFailure::Kind::cancelled: return DownloadError::cancelledError();
    case TransferFailure::Kind::abortedByHandler:
        return DownloadError::transportError(TransportFailure::other, "aborted");
    case TransferFailure::Kind::transport: return DownloadError::transportError(failure.failure, failure.message);
    }
    return DownloadError::transportError(TransportFailure::other, failure.message);
}

}  // namespace vocalbrook
