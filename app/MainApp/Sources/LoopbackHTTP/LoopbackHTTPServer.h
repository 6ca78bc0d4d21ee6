#pragma once

#include "LoopbackHTTP/HTTPMessage.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTcpServer;
class QTcpSocket;

struct LoopbackServerState {
    enum class Kind { idle, starting, ready, failed };
    Kind kind = Kind::idle;
    std::uint16_t port = 0;  // ready only

    static LoopbackServerState ready(std::uint16_t port) { return {Kind::ready, port}; }
    friend bool operator==(const LoopbackServerState& a, const LoopbackServerState& b)
    {
        return a.kind == b.kind && (a.kind != Kind::ready || a.port == b.port);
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
    // flood of them must not run the process out of descriptors.
    static constexpr std::chrono::milliseconds requestTimeout {10'000};
    static constexpr int maximumConnections = 64;

    LoopbackHTTPServer(std::uint16_t port, std::string name, Route route, QObject* parent = nullptr);
    ~LoopbackHTTPServer() override;

    void start();
    void stop();
    LoopbackServerState state() const { return m_state; }
    int openConnections() const { return m_openConnections; }

Q_SIGNALS:
    void stateChanged();

private:
    void setState(LoopbackServerState state);
    void acceptPending();
    void serve(QTcpSocket* socket);
    void connectionClosed();

    std::uint16_t m_port;
    std::string m_name;
    Route m_route;
    std::unique_ptr<QTcpServer> m_listener;
    LoopbackServerState m_state;
    int m_openConnections = 0;
};
