#pragma once

#include <QObject>

#include <atomic>
#include <memory>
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
    // What the reader thread shares with the transport. A reader still blocked in read() when
    // the transport goes outlives it, so it reaches the transport only through `owner`, which
    // the destructor clears under `lock`.
    struct ReaderState {
        std::mutex lock;
        StdioTransport* owner = nullptr;
        std::atomic<bool> done {false};
    };
    static void readLoop(int input, std::shared_ptr<ReaderState> state);
    void finishOnce();

    int m_input;
    int m_output;
    std::mutex m_writeLock;
    std::shared_ptr<ReaderState> m_readerState = std::make_shared<ReaderState>();
    std::thread m_reader;
    std::atomic<bool> m_finished {false};
    bool m_outputClosed = false;  // under m_writeLock; lines read before the end are still answered
};
