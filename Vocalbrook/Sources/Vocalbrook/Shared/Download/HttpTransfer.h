#pragma once

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocalbrook {

// Response header fields; names compare case-insensitively and a repeated field reads as its
// values joined by ", ".
class HeaderFields {
public:
    void add(std::string_view name, std::string_view value);
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& all() const noexcept { return m_fields; }
    bool empty() const noexcept { return m_fields.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

struct HttpResponse {
    int statusCode = 0;
    HeaderFields headers;
    std::string url;  // after redirects
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    double timeout = 1800;  // seconds without progress (connecting or receiving) before the request fails

    void setHeader(std::string name, std::string value);
    std::optional<std::string> header(std::string_view name) const;
};

// What the HTTP client is made from; the stand-in for a URL session configuration.
struct SessionConfiguration {
    std::optional<ProxySettings> proxies;  // none: no proxy, whatever the environment holds
    friend bool operator==(const SessionConfiguration&, const SessionConfiguration&) = default;
};

// The shared HTTP client of the hub. Each transfer makes its own libcurl handle from the configuration.
class HubSession {
public:
    explicit HubSession(SessionConfiguration configuration) : m_configuration(std::move(configuration)) {}
    const SessionConfiguration& configuration() const noexcept { return m_configuration; }

private:
    SessionConfiguration m_configuration;
};

// Callbacks of one transfer, all called on the calling thread.
struct TransferHandlers {
    std::function<void(const HttpResponse&)> onResponse;  // the final response, once, before any body byte
    std::function<bool(std::string_view chunk)> onData;    // false aborts the transfer
    std::function<bool()> onTick;                         // at least every 50 ms while running; false aborts
};

struct TransferFailure {
    enum class Kind { cancelled, abortedByHandler, transport };
    Kind kind = Kind::transport;
    TransportFailure failure = TransportFailure::other;
    std::string message;
};

// Runs one request to its end. Redirects are followed (http and https only); proxies come from the
// configuration alone, never from libcurl's own reading of the environment.
std::expected<HttpResponse, TransferFailure> performTransfer(const HttpRequest& request,
                                                             const SessionConfiguration& configuration,
                                                             const TransferHandlers& handlers,
                                                             std::stop_token stopToken);

struct BufferedResponse {
    HttpResponse response;
    std::string body;
};

// The whole body in memory. Transport failures and cancellation become DownloadError cases.
std::expected<BufferedResponse, DownloadError> performInMemory(const HttpRequest& request,
                                                              const SessionConfiguration& configuration,
                                                              std::stop_token stopToken);

DownloadError toDownloadError(const TransferFailure& failure);

}  // namespace vocalbrook
