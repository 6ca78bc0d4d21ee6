#pragma once

#include "LoopbackHTTP/HTTPMessage.h"
#include "LoopbackHTTP/PortHolder.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

class QTcpServer;
class QTcpSocket;
template <typename T>
class QFutureWatcher;

struct LoopbackServerState {
    enum class Kind { idle, starting, ready, failed };
    // Why a listener failed: another socket listens on the port, or anything else.
    enum class Failure { other, portTaken };
    Kind kind = Kind::idle;
    std::uint16_t port = 0;  // ready: the bound port; failed with portTaken: the port asked for
    Failure failure = Failure::other;  // failed only
    std::optional<PortHolder> holder = std::nullopt;  // portTaken, once the system tells who holds it

    static LoopbackServerState ready(std::uint16_t port) { return {Kind::ready, port}; }
    static LoopbackServerState portTaken(std::uint16_t port, std::optional<PortHolder> holder = std::nullopt)
    {
        return {Kind::failed, port, Failure::portTaken, std::move(holder)};
    }
    friend bool operator==(const LoopbackServerState& a, const LoopbackServerState& b)
    {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::ready) return a.port == b.port;
        if (a.kind == Kind::failed) return a.failure == b.failure && a.port == b.port && a.holder == b.holder;
        return true;
    }
};

// A minimal HTTP/1.1 server on 127.0.0.1: one request per connection, handed to an
// asynchronous route, its answer written, the connection closed. Lives on the GUI thread.
class LoopbackHTTPServer : public QObject {
    Q_OBJECT
public:
    using Route = std::function<QCoro::Task<HTTPResponse>(HTTPRequest)>;

    static constexpr std::size_t maximumRequestBytes = 65'536;
    // A peer that never completes its request must not hold a connection for ever, and a
    // flood of them must not run the process out of descriptors. Each connection's deadline
    // counts from its accept; at the cap the connection waiting longest for its request makes
    // room, so stalled peers never keep a complete request from another client waiting.
    static constexpr std::chrono::milliseconds requestTimeout {10'000};
    static constexpr int maximumConnections = 64;
    // A connection that has sent part of a request and stopped may make room at once; one that
    // has sent nothing yet only after this long, since a client accepted in a burst may simply
    // not have been scheduled to write.
    static constexpr std::chrono::milliseconds silentGrace {1'000};
    // Room in the kernel's queue for a burst of connections that arrive before the next accept.
    static constexpr int listenBacklog = 1024;

    LoopbackHTTPServer(std::uint16_t port, std::string name, Route route, QObject* parent = nullptr);
    ~LoopbackHTTPServer() override;

    void start();
    void stop();
    LoopbackServerState state() const { return m_state; }
    int openConnections() const { return m_openConnections; }

Q_SIGNALS:
    void stateChanged();

private:
    struct Connection;

    void setState(LoopbackServerState state);
    void lookUpPortHolder();
    void acceptPending();
    void serve(QTcpSocket* socket);
    void connectionClosed(const std::shared_ptr<Connection>& connection);
    void requestComplete(const std::shared_ptr<Connection>& connection);
    bool closeLongestWaiting();
    void release(Connection& connection);

    std::uint16_t m_port;
    std::string m_name;
    Route m_route;
    std::unique_ptr<QTcpServer> m_listener;
    LoopbackServerState m_state;
    int m_openConnections = 0;  // accepted and not yet closed: each holds a descriptor
    std::list<std::shared_ptr<Connection>> m_waiting;  // no complete request yet, oldest first
    QTimer m_makeRoom;  // at the cap with only young silent connections: try again when one is old enough
    // Who holds a taken port, looked up off the GUI thread; it goes with the server, so never answers late.
    std::unique_ptr<QFutureWatcher<std::optional<PortHolder>>> m_holderLookup;
};
