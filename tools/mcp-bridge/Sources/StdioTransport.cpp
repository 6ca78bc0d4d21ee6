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
    m_readerState->owner = this;
}

StdioTransport::~StdioTransport()
{
    {
        const std::lock_guard lock(m_readerState->lock);
        m_readerState->owner = nullptr;
    }
    if (m_reader.joinable()) {
        if (m_readerState->done) {
            m_reader.join();
        } else {
            // Still blocked in read(): it no longer reaches us, and the process ending takes it.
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
    m_reader = std::thread(&StdioTransport::readLoop, m_input, m_readerState);
}

void StdioTransport::finishOnce()
{
    if (!m_finished.exchange(true)) {
        QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
    }
}

void StdioTransport::readLoop(int input, std::shared_ptr<ReaderState> state)
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(input, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            // An input the host left non-blocking: wait for it rather than spin.
            pollfd watched {input, POLLIN, 0};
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
            if (line.empty()) {
                continue;
            }
            const std::lock_guard lock(state->lock);
            if (auto* owner = state->owner) {
                // Qt drops the call if the transport goes before it runs.
                QMetaObject::invokeMethod(owner, [owner, line = std::move(line)] { Q_EMIT owner->lineReceived(line); },
                                          Qt::QueuedConnection);
            }
        }
    }
    const std::lock_guard lock(state->lock);
    state->done = true;
    if (auto* owner = state->owner) {
        owner->finishOnce();
    }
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
