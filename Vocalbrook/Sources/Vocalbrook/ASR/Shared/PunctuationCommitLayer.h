#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vocalbrook {

// Why text was committed.
struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind = Kind::manualCommit;
    std::string mark;  // punctuation: the mark, one user-perceived character

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }
    friend bool operator==(const CommitReason&, const CommitReason&) = default;
};

std::ostream& operator<<(std::ostream& os, const CommitReason& reason);

struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    std::string totalText;  // committed followed directly by ghost
    std::optional<CommitReason> lastCommitReason;  // none when nothing was committed
    std::chrono::system_clock::time_point timestamp;
};

// Splits a streaming recogniser's partial text into committed text, which no longer changes,
// and ghost text, the tail the next partial replaces. Commits at the last punctuation mark of a
// partial, after `debounceTimeout` of quiet, at an end of utterance, or on request. Partials
// that repeat what is already committed (recognisers send the whole running text) add only
// what follows it.
//
// One mutex serialises the operations; the callback runs with it held (also from the timer's
// thread) and must not call back in.
class PunctuationCommitLayer {
public:
    // A timeout that is negative or not a number counts as 0; one beyond what a clock can count
    // as the longest it can.
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout);
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    CommitLayerUpdate processPartialText(const std::string& text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();
    void setUpdateCallback(std::function<void(const CommitLayerUpdate&)> callback);

private:
    void stopTimerLocked();
    void startTimerLocked();
    bool commitGhostLocked();
    CommitLayerUpdate updateLocked(std::optional<CommitReason> reason);
    CommitLayerUpdate deliverLocked(std::optional<CommitReason> reason);
    void timerLoop(std::stop_token stop);

    std::chrono::nanoseconds m_debounceTimeout;
    std::set<std::string> m_punctuationMarks;
    bool m_commitOnTimeout;
    std::string m_committedText;
    std::string m_ghostText;
    // What the recogniser wrote of the committed text (the layer's own spaces left out), and the
    // white space that preceded the ghost in its partial.
    std::string m_committedSource;
    std::string m_ghostLead;
    std::chrono::system_clock::time_point m_lastUpdateTime;
    std::uint64_t m_debounceGeneration = 0;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::uint64_t m_timerGeneration = 0;
    std::function<void(const CommitLayerUpdate&)> m_updateCallback;
    std::mutex m_lock;
    std::condition_variable_any m_timerWake;
    std::jthread m_timer;  // last: stops and joins before the rest goes
};

}  // namespace vocalbrook
