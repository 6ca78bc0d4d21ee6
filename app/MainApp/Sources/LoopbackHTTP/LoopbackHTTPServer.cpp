#include "LoopbackHTTP/LoopbackHTTPServer.h"

#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <QFutureWatcher>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <vector>

TALLYHOLLOW_LOG(lcLoopback, "AssistantAccessServer")

namespace {

QCoro::Task<> answer(QPointer<QTcpSocket> socket, LoopbackHTTPServer::Route route, HTTPRequest request)
{
    const HTTPResponse response = co_await route(std::move(request));
    if (!socket) {
        co_return;
    }
    const std::string bytes = response.serialize();
    socket->write(bytes.data(), qint64(bytes.size()));
    // Closes once everything written has gone out; a failed send closes it all the same.
    socket->disconnectFromHost();
}

}  // namespace

// One connection's request buffer and its deadline; the socket's handlers share it, so it
// goes when the socket goes.
struct LoopbackHTTPServer::Connection {
    QPointer<QTcpSocket> socket;
    std::string buffer;
    std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
    QTimer deadline;
    bool answering = false;
    bool counted = true;  // its descriptor still counts against the cap
};

LoopbackHTTPServer::LoopbackHTTPServer(std::uint16_t port, std::string name, Route route, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_name(std::move(name))
    , m_route(std::move(route))
{
    m_makeRoom.setSingleShot(true);
    connect(&m_makeRoom, &QTimer::timeout, this, [this] {
        if (m_listener) {
            m_listener->resumeAccepting();
            acceptPending();
        }
    });
}

LoopbackHTTPServer::~LoopbackHTTPServer() = default;

void LoopbackHTTPServer::setState(LoopbackServerState state)
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    Q_EMIT stateChanged();
}

void LoopbackHTTPServer::start()
{
    if (m_listener) {
        return;
    }
    m_listener = std::make_unique<QTcpServer>();
    // One pending connection at a time, so the cap counts every accepted descriptor; the
    // kernel's queue holds the rest of a burst.
    m_listener->setMaxPendingConnections(1);
    m_listener->setListenBacklogSize(listenBacklog);
    connect(m_listener.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackHTTPServer::acceptPending);
    setState({LoopbackServerState::Kind::starting});
    qCInfo(lcLoopback, "%s listening on 127.0.0.1:%hu", m_name.c_str(), m_port);
    if (!m_listener->listen(QHostAddress::LocalHost, m_port)) {
        qCCritical(lcLoopback, "%s listener failed: %s", m_name.c_str(), qPrintable(m_listener->errorString()));
        const bool taken = m_listener->serverError() == QAbstractSocket::AddressInUseError;
        stop();
        if (taken) {
            setState(LoopbackServerState::portTaken(m_port));
            lookUpPortHolder();
        } else {
            setState({LoopbackServerState::Kind::failed});
        }
        return;
    }
    // Ready is reported from the event loop, as a listener reports it once it runs.
    QMetaObject::invokeMethod(
        this,
        [this, listener = QPointer<QTcpServer>(m_listener.get())] {
            if (listener && listener == m_listener.get() && listener->isListening()) {
                setState(LoopbackServerState::ready(listener->serverPort()));
            }
        },
        Qt::QueuedConnection);
}

// Which program holds the port is read from /proc off the GUI thread, and shown once known,
// unless the server has started or stopped since.
void LoopbackHTTPServer::lookUpPortHolder()
{
    const std::uint16_t port = m_port;
    m_holderLookup = std::make_unique<QFutureWatcher<std::optional<PortHolder>>>();
    auto* lookup = m_holderLookup.get();
    connect(lookup, &QFutureWatcherBase::finished, this, [this, port, lookup] {
        std::optional<PortHolder> holder = lookup->result();
        if (holder && m_state == LoopbackServerState::portTaken(port)) {
            qCInfo(lcLoopback, "%s port %hu is held by process %d", m_name.c_str(), port, holder->pid);
            setState(LoopbackServerState::portTaken(port, std::move(holder)));
        }
    });
    lookup->setFuture(runOnWorker([port] { return findPortHolder(port); }));
}

void LoopbackHTTPServer::stop()
{
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
        m_listener.reset();
    }
    setState({LoopbackServerState::Kind::idle});
}

void LoopbackHTTPServer::acceptPending()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        if (m_openConnections >= maximumConnections && !closeLongestWaiting()) {
            break;  // every connection is being answered: the next waits in the queue
        }
        QTcpSocket* socket = m_listener->nextPendingConnection();
        if (!socket) {
            break;
        }
        // Accepted connections outlive a stop: each finishes on its own.
        socket->setParent(this);
        ++m_openConnections;
        serve(socket);
    }
    if (m_listener && m_openConnections >= maximumConnections && (m_waiting.empty() || m_makeRoom.isActive())) {
        m_listener->pauseAccepting();
    }
}

bool LoopbackHTTPServer::closeLongestWaiting()
{
    if (m_waiting.empty()) {
        return false;
    }
    // Read what the kernel already holds for each: a request that arrived whole is answered
    // instead of being taken for a stalled one, and a partial one shows as such.
    const std::vector<std::shared_ptr<Connection>> waiting(m_waiting.begin(), m_waiting.end());
    for (const auto& connection : waiting) {
        if (connection->socket && connection->socket->state() == QAbstractSocket::ConnectedState) {
            (void)connection->socket->waitForReadyRead(0);
        }
    }
    if (m_waiting.empty()) {
        return false;
    }
    // The oldest that sent part of a request, else the oldest silent one once its grace is over.
    auto chosen = std::find_if(m_waiting.begin(), m_waiting.end(), [](const auto& c) { return !c->buffer.empty(); });
    if (chosen == m_waiting.end()) {
        const auto oldEnough = m_waiting.front()->accepted + silentGrace;
        const auto now = std::chrono::steady_clock::now();
        if (now < oldEnough) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(oldEnough - now);
            if (!m_makeRoom.isActive()) {
                m_makeRoom.start(wait);
            }
            return false;
        }
        chosen = m_waiting.begin();
    }
    const std::shared_ptr<Connection> victim = *chosen;
    m_waiting.erase(chosen);
    release(*victim);
    victim->deadline.stop();
    if (victim->socket) {
        victim->socket->abort();  // closes its descriptor now; the object goes later
        victim->socket->deleteLater();
    }
    return true;
}

void LoopbackHTTPServer::release(Connection& connection)
{
    if (connection.counted) {
        connection.counted = false;
        --m_openConnections;
    }
}

void LoopbackHTTPServer::requestComplete(const std::shared_ptr<Connection>& connection)
{
    m_waiting.remove(connection);
}

void LoopbackHTTPServer::connectionClosed(const std::shared_ptr<Connection>& connection)
{
    m_waiting.remove(connection);
    release(*connection);
    if (m_listener && m_openConnections < maximumConnections) {
        m_listener->resumeAccepting();
        acceptPending();
    }
}

void LoopbackHTTPServer::serve(QTcpSocket* socket)
{
    const auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    m_waiting.push_back(connection);
    connect(socket, &QObject::destroyed, this, [this, connection] { connectionClosed(connection); });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QAbstractSocket::errorOccurred, socket, [this, socket](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            return;  // the end of the peer's stream, handled below
        }
        if (error == QAbstractSocket::SocketTimeoutError) {
            return;  // a zero-length wait for bytes came back empty: the peer is only silent
        }
        qCCritical(lcLoopback, "%s connection error: %s", m_name.c_str(), qPrintable(socket->errorString()));
        socket->abort();
    });
    connection->deadline.setSingleShot(true);
    connection->deadline.setInterval(requestTimeout);
    connect(&connection->deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connection->deadline.start();

    const auto readMore = [this, socket, connection] {
        if (connection->answering) {
            return;  // bytes after the first complete request are ignored
        }
        while (socket->bytesAvailable() > 0) {
            char chunk[4096];
            const qint64 read = socket->read(chunk, sizeof chunk);
            if (read <= 0) {
                break;
            }
            connection->buffer.append(chunk, std::size_t(read));
            if (connection->buffer.size() > maximumRequestBytes) {
                socket->abort();
                return;
            }
        }
        auto request = HTTPRequest::parse(connection->buffer);
        if (!request) {
            if (socket->state() != QAbstractSocket::ConnectedState || !socket->isReadable()) {
                socket->abort();
            }
            return;
        }
        connection->answering = true;
        connection->deadline.stop();
        requestComplete(connection);
        answer(QPointer<QTcpSocket>(socket), m_route, std::move(*request));
    };
    connect(socket, &QIODevice::readyRead, socket, readMore);
    // The peer ended its stream without a complete request: no answer.
    connect(socket, &QAbstractSocket::readChannelFinished, socket, [socket, connection, readMore] {
        readMore();
        if (!connection->answering) {
            socket->abort();
        }
    });
    if (socket->bytesAvailable() > 0) {
        readMore();
    }
}
