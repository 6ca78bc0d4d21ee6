#include "LoopbackHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace loopbackhttp {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::optional<HttpRequestSeen> readRequest(int socket, const std::atomic<bool>& stopping)
{
    std::string buffer;
    char chunk[4096];
    while (buffer.find("\r\n\r\n") == std::string::npos) {
        pollfd waiting{socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, 50);
        if (stopping) return std::nullopt;
        if (ready <= 0) continue;
        const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
        if (count <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(count));
        if (buffer.size() > 65536) return std::nullopt;
    }
    HttpRequestSeen request;
    const std::string head = buffer.substr(0, buffer.find("\r\n\r\n"));
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart <= head.size()) {
        const auto lineEnd = head.find("\r\n", lineStart);
        const std::string line = head.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
        if (first) {
            const auto space1 = line.find(' ');
            const auto space2 = line.find(' ', space1 + 1);
            request.method = line.substr(0, space1);
            request.target = line.substr(space1 + 1, space2 - space1 - 1);
            first = false;
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        if (lineEnd == std::string::npos) break;
        lineStart = lineEnd + 2;
    }
    request.path = request.target.substr(0, request.target.find('?'));
    request.body = buffer.substr(buffer.find("\r\n\r\n") + 4);
    std::size_t announced = 0;
    for (const auto& [name, value] : request.headers) {
        if (equalsIgnoringCase(name, "Content-Length")) announced = std::stoul(value);
    }
    while (request.body.size() < announced) {
        pollfd waiting{socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, 50);
        if (stopping) return std::nullopt;
        if (ready <= 0) continue;
        const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
        if (count <= 0) return std::nullopt;
        request.body.append(chunk, static_cast<std::size_t>(count));
    }
    return request;
}

}  // namespace

std::optional<std::string> HttpRequestSeen::header(std::string_view name) const
{
    for (const auto& [fieldName, value] : headers) {
        if (equalsIgnoringCase(fieldName, name)) return value;
    }
    return std::nullopt;
}

bool HttpExchange::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool HttpExchange::sendHead(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                            std::optional<std::size_t> contentLength)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    if (contentLength) head += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return send(head);
}

bool HttpExchange::respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                           std::string_view body)
{
    return sendHead(status, headers, body.size()) && send(body);
}

bool HttpExchange::pause(std::chrono::milliseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        if (m_stopping) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !m_stopping;
}

LoopbackHttpServer::LoopbackHttpServer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) throw std::runtime_error("socket failed");
    const int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0) {
        ::close(m_listener);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    std::vector<std::thread> connections;
    {
        const std::lock_guard guard(m_lock);
        for (const int socket : m_openSockets) ::shutdown(socket, SHUT_RDWR);
        connections.swap(m_connections);
    }
    for (auto& connection : connections) connection.join();
    ::close(m_listener);
}

std::string LoopbackHttpServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string LoopbackHttpServer::url(std::string_view path) const
{
    return origin() + std::string(path);
}

void LoopbackHttpServer::route(const std::string& path, Handler handler)
{
    const std::lock_guard guard(m_lock);
    m_routes[path] = std::move(handler);
}

void LoopbackHttpServer::serve(const std::string& path, int status, std::string body,
                               std::vector<std::pair<std::string, std::string>> headers)
{
    route(path, [status, body = std::move(body), headers = std::move(headers)](const HttpRequestSeen&,
                                                                                HttpExchange& exchange) {
        exchange.respond(status, headers, body);
    });
}

void LoopbackHttpServer::sequence(const std::string& path, std::vector<Handler> handlers)
{
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    route(path, [handlers = std::move(handlers), calls](const HttpRequestSeen& request, HttpExchange& exchange) {
        const std::size_t index = std::min(calls->fetch_add(1), handlers.size() - 1);
        handlers[index](request, exchange);
    });
}

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() const
{
    const std::lock_guard guard(m_lock);
    return m_requests;
}

std::vector<HttpRequestSeen> LoopbackHttpServer::requestsTo(std::string_view path) const
{
    std::vector<HttpRequestSeen> matching;
    for (auto& request : requests()) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

void LoopbackHttpServer::clearRequests()
{
    const std::lock_guard guard(m_lock);
    m_requests.clear();
}

void LoopbackHttpServer::acceptLoop()
{
    while (!m_stopping) {
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (m_stopping) return;
            continue;
        }
        const std::lock_guard guard(m_lock);
        m_openSockets.push_back(socket);
        m_connections.emplace_back([this, socket] { handle(socket); });
    }
}

void LoopbackHttpServer::handle(int socket)
{
    if (auto request = readRequest(socket, m_stopping)) {
        Handler handler;
        {
            const std::lock_guard guard(m_lock);
            m_requests.push_back(*request);
            // A proxy request names the whole address; route it by its path.
            std::string path = request->path;
            if (path.starts_with("http://")) {
                const auto slash = path.find('/', 7);
                path = slash == std::string::npos ? "/" : path.substr(slash);
            }
            if (auto found = m_routes.find(path); found != m_routes.end()) handler = found->second;
        }
        HttpExchange exchange(socket, m_stopping);
        if (handler) {
            handler(*request, exchange);
        } else {
            exchange.respond(404, {{"Content-Type", "application/json"}}, R"({"error":"Repository not found"})");
        }
    }
    ::shutdown(socket, SHUT_WR);
    {
        const std::lock_guard guard(m_lock);
        m_openSockets.erase(std::remove(m_openSockets.begin(), m_openSockets.end(), socket), m_openSockets.end());
    }
    ::close(socket);
}

}  // namespace loopbackhttp
