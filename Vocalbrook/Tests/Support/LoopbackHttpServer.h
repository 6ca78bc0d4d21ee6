#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace loopbackhttp {

// One request as the server read it.
struct HttpRequestSeen {
    std::string method;
    std::string target;  // as sent: a path, or an absolute address when the client talks to a proxy
    std::string path;    // target without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // as many bytes as Content-Length announced

    std::optional<std::string> header(std::string_view name) const;
};

// The answering side of one connection. Each connection carries one request and is closed after it.
class HttpExchange {
public:
    HttpExchange(int socket, const std::atomic<bool>& stopping) : m_socket(socket), m_stopping(stopping) {}

    // Writes raw bytes; false when the peer has gone.
    bool send(std::string_view bytes);
    // A whole response with Content-Length and Connection: close.
    bool respond(int status, const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);
    // Only the status line and headers, announcing `contentLength` body bytes.
    bool sendHead(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                  std::optional<std::size_t> contentLength);
    // Waits, but returns early (false) when the server stops.
    bool pause(std::chrono::milliseconds duration);

private:
    int m_socket;
    const std::atomic<bool>& m_stopping;
};

// A small HTTP/1.1 server on 127.0.0.1 and a free port, run by the test itself; each connection
// is answered on its own thread, so a handler may stream and pause as a real server does. Routes match the
// request path exactly; anything else answers 404. Records every request.
class LoopbackHttpServer {
public:
    using Handler = std::function<void(const HttpRequestSeen&, HttpExchange&)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const noexcept { return m_port; }
    std::string origin() const;                   // http://127.0.0.1:<port>
    std::string url(std::string_view path) const;  // origin + path

    void route(const std::string& path, Handler handler);
    // A fixed answer.
    void serve(const std::string& path, int status, std::string body,
               std::vector<std::pair<std::string, std::string>> headers = {});
    // Answers by the number of the request to this path (0-based); the last handler repeats.
    void sequence(const std::string& path, std::vector<Handler> handlers);

    std::vector<HttpRequestSeen> requests() const;
    std::vector<HttpRequestSeen> requestsTo(std::string_view path) const;
    void clearRequests();

private:
    void acceptLoop();
    void handle(int socket);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_lock;
    std::map<std::string, Handler> m_routes;
    std::vector<HttpRequestSeen> m_requests;
    std::vector<std::thread> m_connections;
    std::vector<int> m_openSockets;
    std::thread m_acceptor;
};

}  // namespace loopbackhttp
