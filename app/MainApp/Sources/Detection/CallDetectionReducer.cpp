#include "Detection/CallDetectionReducer.h"

#include <algorithm>
#include <ostream>

bool operator==(const CallDetectionPhase& a, const CallDetectionPhase& b)
{
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case CallDetectionPhase::Kind::idle: return true;
    case CallDetectionPhase::Kind::pendingStart: return a.candidate == b.candidate;
    case CallDetectionPhase::Kind::recording:
    case CallDetectionPhase::Kind::pendingEnd: return a.meeting == b.meeting;
    }
    return true;
}

bool operator==(const CallDetectionCommand& a, const CallDetectionCommand& b)
{
    using Kind = CallDetectionCommand::Kind;
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Kind::scheduleStartDebounce: return a.candidate == b.candidate;
    case Kind::beginRecording:
    case Kind::scheduleEndGrace:
    case Kind::finishRecording:
    case Kind::discardRecording: return a.meeting == b.meeting;
    case Kind::cancelStartDebounce:
    case Kind::cancelEndGrace: return true;
    }
    return true;
}

std::string_view toString(CallDetectionPhase::Kind kind) noexcept
{
    switch (kind) {
    case CallDetectionPhase::Kind::idle: return "idle";
    case CallDetectionPhase::Kind::pendingStart: return "pendingStart";
    case CallDetectionPhase::Kind::recording: return "recording";
    case CallDetectionPhase::Kind::pendingEnd: return "pendingEnd";
    }
    return "idle";
}

std::string_view toString(CallDetectionCommand::Kind kind) noexcept
{
    using Kind = CallDetectionCommand::Kind;
    switch (kind) {
    case Kind::scheduleStartDebounce: return "scheduleStartDebounce";
    case Kind::beginRecording: return "beginRecording";
    case Kind::scheduleEndGrace: return "scheduleEndGrace";
    case Kind::finishRecording: return "finishRecording";
    case Kind::discardRecording: return "discardRecording";
    case Kind::cancelStartDebounce: return "cancelStartDebounce";
    case Kind::cancelEndGrace: return "cancelEndGrace";
    }
    return "cancelStartDebounce";
}

std::ostream& operator<<(std::ostream& os, const CallDetectionPhase& phase)
{
    os << toString(phase.kind);
    if (phase.kind == CallDetectionPhase::Kind::pendingStart) return os << '(' << phase.candidate.bundleIdentifier << ')';
    if (phase.kind != CallDetectionPhase::Kind::idle) return os << '(' << phase.meeting.candidate.bundleIdentifier << ')';
    return os;
}

std::ostream& operator<<(std::ostream& os, const CallDetectionCommand& command)
{
    using Kind = CallDetectionCommand::Kind;
    os << toString(command.kind);
    if (command.kind == Kind::scheduleStartDebounce) return os << '(' << command.candidate.bundleIdentifier << ')';
    if (command.kind != Kind::cancelStartDebounce && command.kind != Kind::cancelEndGrace)
        return os << '(' << command.meeting.candidate.bundleIdentifier << ')';
    return os;
}

std::vector<CallDetectionCommand> CallDetectionReducer::reduce(const CallDetectionInput& input)
{
    using In = CallDetectionInput::Kind;
    using Phase = CallDetectionPhase::Kind;
    using Command = CallDetectionCommand;

    switch (input.kind) {
    case In::inputBecameInactive:
        m_suppressed.erase(input.bundleIdentifier);
        return reduceInputBecameInactive(input.bundleIdentifier);
    case In::inputBecameInactiveDuringServiceRestart:
        // A restart never starts the end grace of a recording, and lifts no suppression.
        if (m_phase.kind == Phase::pendingStart && m_phase.candidate.bundleIdentifier == input.bundleIdentifier) {
            m_phase = CallDetectionPhase::idle();
            return {Command::cancelStartDebounce()};
        }
        return {};
    case In::serviceRestarted:
        // The end grace is withdrawn; the reconciliation after the restart starts it again if
        // the call did not come back.
        if (m_phase.kind == Phase::pendingEnd) {
            m_phase = CallDetectionPhase::recording(m_phase.meeting);
            return {Command::cancelEndGrace()};
        }
        return {};
    case In::userStoppedRecording: return reduceUserRequest(true);
    case In::userIgnoredRecording: return reduceUserRequest(false);
    case In::inputBecameActive:
    case In::startDebounceElapsed:
    case In::endGraceElapsed:
    case In::maxDurationElapsed:
    case In::sessionStopped: break;
    }

    switch (m_phase.kind) {
    case Phase::idle:
        if (input.kind == In::inputBecameActive && !m_suppressed.contains(input.candidate.bundleIdentifier)) {
            m_phase = CallDetectionPhase::pendingStart(input.candidate);
            return {Command::scheduleStartDebounce(input.candidate)};
        }
        return {};
    case Phase::pendingStart:
        if (input.kind == In::startDebounceElapsed &&
            input.meeting.candidate.bundleIdentifier == m_phase.candidate.bundleIdentifier) {
            m_phase = CallDetectionPhase::recording(input.meeting);
            return {Command::beginRecording(input.meeting)};
        }
        if (input.kind == In::sessionStopped) {
            m_phase = CallDetectionPhase::idle();
            return {Command::cancelStartDebounce()};
        }
        return {};
    case Phase::recording: {
        const DetectedMeeting meeting = m_phase.meeting;
        if (input.kind == In::maxDurationElapsed) {
            m_suppressed.insert(meeting.candidate.bundleIdentifier);
            m_phase = CallDetectionPhase::idle();
            return {Command::finishRecording(meeting)};
        }
        if (input.kind == In::sessionStopped) {
            m_phase = CallDetectionPhase::idle();
            return {Command::finishRecording(meeting)};
        }
        return {};
    }
    case Phase::pendingEnd: {
        const DetectedMeeting meeting = m_phase.meeting;
        const std::string& recorded = meeting.candidate.bundleIdentifier;
        if (input.kind == In::inputBecameActive && input.candidate.bundleIdentifier == recorded) {
            m_phase = CallDetectionPhase::recording(meeting);
            return {Command::cancelEndGrace()};
        }
        if (input.kind == In::endGraceElapsed && input.bundleIdentifier == recorded) {
            m_phase = CallDetectionPhase::idle();
            return {Command::finishRecording(meeting)};
        }
        if (input.kind == In::maxDurationElapsed) {
            m_suppressed.insert(recorded);
            m_phase = CallDetectionPhase::idle();
            return {Command::finishRecording(meeting)};
        }
        if (input.kind == In::sessionStopped) {
            m_phase = CallDetectionPhase::idle();
            return {Command::cancelEndGrace(), Command::finishRecording(meeting)};
        }
        return {};
    }
    }
    return {};
}

std::vector<CallDetectionCommand> CallDetectionReducer::reduceInputBecameInactive(const std::string& bundleIdentifier)
{
    if (m_phase.kind == CallDetectionPhase::Kind::recording && m_phase.meeting.candidate.bundleIdentifier == bundleIdentifier) {
        const DetectedMeeting meeting = m_phase.meeting;
        m_phase = CallDetectionPhase::pendingEnd(meeting);
        return {CallDetectionCommand::scheduleEndGrace(meeting)};
    }
    if (m_phase.kind == CallDetectionPhase::Kind::pendingStart && m_phase.candidate.bundleIdentifier == bundleIdentifier) {
        m_phase = CallDetectionPhase::idle();
        return {CallDetectionCommand::cancelStartDebounce()};
    }
    return {};
}

std::vector<CallDetectionCommand> CallDetectionReducer::reduceUserRequest(bool keep)
{
    const bool recording = m_phase.kind == CallDetectionPhase::Kind::recording;
    if (!recording && m_phase.kind != CallDetectionPhase::Kind::pendingEnd) return {};
    const DetectedMeeting meeting = m_phase.meeting;
    m_suppressed.insert(meeting.candidate.bundleIdentifier);
    m_phase = CallDetectionPhase::idle();
    std::vector<CallDetectionCommand> commands;
    if (!recording) commands.push_back(CallDetectionCommand::cancelEndGrace());
    commands.push_back(keep ? CallDetectionCommand::finishRecording(meeting) : CallDetectionCommand::discardRecording(meeting));
    return commands;
}
