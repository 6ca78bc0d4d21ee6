#include "StdioTransport.h"

#include <QMetaObject>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

StdioTransport::StdioTransport(int input, int output, QObject* parent)
    : QObject(parent)
    , m_input(input)
    , m_output(output)
{
}

StdioTransport::~StdioTransport()
{
    if (m_reader.joinable()) {
        if (m_readerDone) {
            m_reader.join();
        } else {
            // Still blocked in read(): the process is ending and takes the thread with it.
            m_reader.detach();
        }
    }
}

void StdioTransport::connect()
{
    if (m_reader.joinable()) {
        return;
    }
    std::signal(SIGPIPE, SIG_IGN);
    m_reader = std::thread([this] { readLoop(); });
}

void StdioTransport::finishOnce()
{
    if (!m_finished.exchange(true)) {
        QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
    }
}

void StdioTransport::readLoop()
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(m_input, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            // An input the host left non-blocking: wait for it rather than spin.
            pollfd watched {m_input, POLLIN, 0};
            ::poll(&watched, 1, -1);
            continue;
        }
        if (count <= 0) {
            break;  // end of input or a read error: the partial line is dropped
        }
        pending.append(buffer, std::size_t(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty()) {
                QMetaObject::invokeMethod(this, [this, line = std::move(line)] { Q_EMIT lineReceived(line); },
                                          Qt::QueuedConnection);
            }
        }
    }
    m_readerDone = true;
    finishOnce();
}

bool StdioTransport::send(const std::string& message)
{
    const std::lock_guard lock(m_writeLock);
    if (m_outputClosed) {
        return false;
    }
    const std::string bytes = message + "\n";
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(m_output, bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += std::size_t(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            pollfd watched {m_output, POLLOUT, 0};
            while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
            }
            continue;
        }
        m_outputClosed = true;
        finishOnce();
        return false;
    }
    return true;
}
