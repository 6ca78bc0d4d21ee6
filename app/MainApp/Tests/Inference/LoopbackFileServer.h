#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

// A small HTTP/1.1 server on 127.0.0.1 that serves fixed bodies by path, on the test's event
// loop. Unknown paths get a 404 page, as a model hub does. A body can be sent in two halves
// with a pause between, so a client sees progress in the middle of a file.
class LoopbackFileServer {
public:
    static constexpr const char* notFoundPage = "<html><body>Entry not found</body></html>";

    LoopbackFileServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (auto* socket = m_server.nextPendingConnection()) {
                serve(socket);
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void put(const std::string& path, std::string body, bool splitInHalves = false)
    {
        m_files[path] = {std::move(body), splitInHalves};
    }
    void remove(const std::string& path) { m_files.erase(path); }
    int requests() const { return m_requests; }

private:
    struct File {
        std::string body;
        bool split = false;
    };

    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) {
                return;
            }
            ++m_requests;
            const auto line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const std::string path = line.size() > 1 ? QUrl::fromPercentEncoding(line[1]).toStdString() : "";
            const auto found = m_files.find(path);
            const int status = found == m_files.end() ? 404 : 200;
            const QByteArray body =
                found == m_files.end() ? QByteArray(notFoundPage) : QByteArray::fromStdString(found->second.body);
            QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found") +
                              "\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
            if (found != m_files.end() && found->second.split) {
                // The network layer reports progress at most every 100 ms from the request's start.
                const auto half = body.size() / 2;
                socket->write(head);
                QTimer::singleShot(250, socket, [socket, first = body.left(half)] { socket->write(first); });
                QTimer::singleShot(500, socket, [socket, rest = body.mid(half)] {
                    socket->write(rest);
                    socket->disconnectFromHost();
                });
                return;
            }
            socket->write(head + body);
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    std::map<std::string, File> m_files;
    int m_requests = 0;
};
