#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace audiotap {

// Decides the steps of an app-audio restart after the output device changed under the capture:
// tear down, rebuild after a short delay, retry once, then give up.
struct OutputDeviceChangeCoordinator {
    enum class State { idle, restarting, retryPending };

    struct Event {
        enum class Kind { deviceChanged, restartSucceeded, restartFailed };
        Kind kind = Kind::deviceChanged;
        int64_t sampleRate = 0;  // restartSucceeded

        static Event deviceChanged() { return {Kind::deviceChanged, 0}; }
        static Event restartSucceeded(int64_t sampleRate) { return {Kind::restartSucceeded, sampleRate}; }
        static Event restartFailed() { return {Kind::restartFailed, 0}; }
        friend bool operator==(const Event&, const Event&) = default;
    };

    struct Action {
        enum class Kind { stopAndRestart, retryRestart, ignore, reportRestarted, giveUp };
        Kind kind = Kind::ignore;
        double delaySeconds = 0;  // stopAndRestart, retryRestart

        static Action stopAndRestart(double delay) { return {Kind::stopAndRestart, delay}; }
        static Action retryRestart(double delay) { return {Kind::retryRestart, delay}; }
        static Action ignore() { return {Kind::ignore, 0}; }
        static Action reportRestarted() { return {Kind::reportRestarted, 0}; }
        static Action giveUp() { return {Kind::giveUp, 0}; }
        friend bool operator==(const Action&, const Action&) = default;
    };

    State state = State::idle;
    double initialRestartDelay = 0.5;
    double retryDelay = 1.0;

    Action handle(Event event);

    friend bool operator==(const OutputDeviceChangeCoordinator&, const OutputDeviceChangeCoordinator&) = default;
};

std::string_view toString(OutputDeviceChangeCoordinator::State state) noexcept;
std::string_view toString(OutputDeviceChangeCoordinator::Action::Kind kind) noexcept;
std::string_view toString(OutputDeviceChangeCoordinator::Event::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, const OutputDeviceChangeCoordinator::Event& event);
std::ostream& operator<<(std::ostream& os, OutputDeviceChangeCoordinator::State state);
std::ostream& operator<<(std::ostream& os, const OutputDeviceChangeCoordinator::Action& action);

}  // namespace audiotap
