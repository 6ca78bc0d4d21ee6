#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vocalbrook {

// Why a progress run ended badly: the failing operation's description.
struct ProgressFailure {
    std::string description;
    friend bool operator==(const ProgressFailure&, const ProgressFailure&) = default;
};

// The reading end of one run's progress: fractions 0 … 1 in order, then the normal end or a failure.
// Unbounded: the producer never waits for a reader.
class ProgressStream {
public:
    // Waits for the next fraction; none once the run finished normally, the failure if it failed.
    std::expected<std::optional<double>, ProgressFailure> next();

private:
    friend class ProgressEmitter;
    void yield(double value);
    void finish(std::optional<ProgressFailure> failure);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<double> m_values;
    bool m_finished = false;
    std::optional<ProgressFailure> m_failure;
};

// Hands out one progress stream per run; a serialised object (one lock, calls one at a time).
class ProgressEmitter {
public:
    ProgressEmitter() = default;
    ProgressEmitter(const ProgressEmitter&) = delete;
    ProgressEmitter& operator=(const ProgressEmitter&) = delete;

    // The open run's stream, or a new run whose stream starts with 0.0.
    std::shared_ptr<ProgressStream> ensureSession();
    // While a run is open: the fraction limited to 0 … 1.
    void report(double progress);
    // Ends an open run with 1.0 and the normal end; nothing when idle.
    void finishSession();
    // Ends the stream with the failure, if there is one; always leaves the emitter idle.
    void failSession(ProgressFailure failure);

    bool isActive() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<ProgressStream> m_continuation;
    std::shared_ptr<ProgressStream> m_streamStorage;
    bool m_isActive = false;
};

}  // namespace vocalbrook
