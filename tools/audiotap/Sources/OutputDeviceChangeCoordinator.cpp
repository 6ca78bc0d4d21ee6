#include "OutputDeviceChangeCoordinator.h"

#include <ostream>

namespace audiotap {

using Coordinator = OutputDeviceChangeCoordinator;

Coordinator::Action Coordinator::handle(Event event) {
    using EventKind = Event::Kind;
    switch (state) {
    case State::idle:
        if (event.kind == EventKind::deviceChanged) {
            state = State::restarting;
            return Action::stopAndRestart(initialRestartDelay);
        }
        return Action::ignore();
    case State::restarting:
        switch (event.kind) {
        case EventKind::deviceChanged: return Action::ignore();
        case EventKind::restartSucceeded:
            if (event.sampleRate > 0) {
                state = State::idle;
                return Action::reportRestarted();
            }
            state = State::retryPending;
            return Action::stopAndRestart(retryDelay);
        case EventKind::restartFailed: state = State::retryPending; return Action::retryRestart(retryDelay);
        }
        break;
    case State::retryPending:
        switch (event.kind) {
        case EventKind::deviceChanged: return Action::ignore();
        case EventKind::restartSucceeded:
            state = State::idle;
            return event.sampleRate > 0 ? Action::reportRestarted() : Action::giveUp();
        case EventKind::restartFailed: state = State::idle; return Action::giveUp();
        }
        break;
    }
    return Action::ignore();
}

std::string_view toString(Coordinator::State state) noexcept {
    switch (state) {
    case Coordinator::State::idle: return "idle";
    case Coordinator::State::restarting: return "restarting";
    case Coordinator::State::retryPending: return "retryPending";
    }
    return "unknown";
}

std::string_view toString(Coordinator::Action::Kind kind) noexcept {
    using Kind = Coordinator::Action::Kind;
    switch (kind) {
    case Kind::stopAndRestart: return "stopAndRestart";
    case Kind::retryRestart: return "retryRestart";
    case Kind::ignore: return "ignore";
    case Kind::reportRestarted: return "reportRestarted";
    case Kind::giveUp: return "giveUp";
    }
    return "unknown";
}

std::string_view toString(Coordinator::Event::Kind kind) noexcept {
    using Kind = Coordinator::Event::Kind;
    switch (kind) {
    case Kind::deviceChanged: return "deviceChanged";
    case Kind::restartSucceeded: return "restartSucceeded";
    case Kind::restartFailed: return "restartFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, Coordinator::State state) { return os << toString(state); }

std::ostream& operator<<(std::ostream& os, const Coordinator::Event& event) {
    os << toString(event.kind);
    if (event.kind == Coordinator::Event::Kind::restartSucceeded) os << "(" << event.sampleRate << " Hz)";
    return os;
}

std::ostream& operator<<(std::ostream& os, const Coordinator::Action& action) {
    os << toString(action.kind);
    if (action.kind == Coordinator::Action::Kind::stopAndRestart || action.kind == Coordinator::Action::Kind::retryRestart)
        os << "(" << action.delaySeconds << "s)";
    return os;
}

}  // namespace audiotap
