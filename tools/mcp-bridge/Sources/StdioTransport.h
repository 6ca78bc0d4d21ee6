#pragma once

#include <QObject>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// One JSON-RPC message per line over two descriptors. Input is read by a thread of its own
// with blocking reads (the descriptor's flags are never changed, since the host may share
// them); each complete, non-empty line arrives on the GUI thread as `lineReceived`. Writes are
// serialised, so two messages never interleave.
class StdioTransport : public QObject {
    Q_OBJECT
public:
    StdioTransport(int input, int output, QObject* parent = nullptr);
    ~StdioTransport() override;

    // Ignores SIGPIPE, so a closed output is an error and not the end of the process.
    void connect();
    // False once the output is gone; the transport has then finished.
    bool send(const std::string& message);

Q_SIGNALS:
    void lineReceived(const std::string& line);
    // End of input (an unterminated last line is dropped), a read error, or a failed write.
    void finished();

private:
    void readLoop();
    void finishOnce();

    int m_input;
    int m_output;
    std::mutex m_writeLock;
    std::thread m_reader;
    std::atomic<bool> m_readerDone {false};
    std::atomic<bool> m_finished {false};
    bool m_outputClosed = false;  // under m_writeLock; lines read before the end are still answered
};
