#pragma once

// When an automatic call recording starts, ends, is kept or thrown away, and which applications
// may not open a new one for now. A value type: inputs in, commands out, timers run by the owner.
// Applications are matched by bundle identifier only.

#include "Capture/RecordingProvider.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct CallCandidate {
    std::string bundleIdentifier;
    std::string appName;
    CallCaptureTarget captureTarget;
    bool canBeIgnored = true;
    std::chrono::system_clock::time_point detectedAt;
    friend bool operator==(const CallCandidate&, const CallCandidate&) = default;
};

struct DetectedMeeting {
    CallCandidate candidate;
    std::string title;
    std::chrono::system_clock::time_point detectedAt;
    friend bool operator==(const DetectedMeeting&, const DetectedMeeting&) = default;
};

struct CallDetectionPhase {
    enum class Kind { idle, pendingStart, recording, pendingEnd };
    Kind kind = Kind::idle;
    CallCandidate candidate;  // pendingStart
    DetectedMeeting meeting;  // recording, pendingEnd

    static CallDetectionPhase idle() { return {}; }
    static CallDetectionPhase pendingStart(CallCandidate c) { return {Kind::pendingStart, std::move(c), {}}; }
    static CallDetectionPhase recording(DetectedMeeting m) { return {Kind::recording, {}, std::move(m)}; }
    static CallDetectionPhase pendingEnd(DetectedMeeting m) { return {Kind::pendingEnd, {}, std::move(m)}; }
    friend bool operator==(const CallDetectionPhase& a, const CallDetectionPhase& b);
};

struct CallDetectionInput {
    enum class Kind {
        inputBecameActive,
        inputBecameInactive,
        inputBecameInactiveDuringServiceRestart,
        // The sound server restarted. Its removals can reach us before the restart does, so a
        // running end grace may be the server's going away rather than the call's end.
        serviceRestarted,
        startDebounceElapsed,
        endGraceElapsed,
        maxDurationElapsed,
        userStoppedRecording,
        userIgnoredRecording,
        sessionStopped,
    };
    Kind kind = Kind::sessionStopped;
    CallCandidate candidate;       // inputBecameActive
    std::string bundleIdentifier;  // inputBecameInactive(DuringServiceRestart), endGraceElapsed
    DetectedMeeting meeting;       // startDebounceElapsed

    static CallDetectionInput inputBecameActive(CallCandidate c) { return {Kind::inputBecameActive, std::move(c), {}, {}}; }
    static CallDetectionInput inputBecameInactive(std::string b) { return {Kind::inputBecameInactive, {}, std::move(b), {}}; }
    static CallDetectionInput inputBecameInactiveDuringServiceRestart(std::string b)
    {
        return {Kind::inputBecameInactiveDuringServiceRestart, {}, std::move(b), {}};
    }
    static CallDetectionInput startDebounceElapsed(DetectedMeeting m) { return {Kind::startDebounceElapsed, {}, {}, std::move(m)}; }
    static CallDetectionInput endGraceElapsed(std::string b) { return {Kind::endGraceElapsed, {}, std::move(b), {}}; }
    static CallDetectionInput of(Kind kind) { return {kind, {}, {}, {}}; }
};

struct CallDetectionCommand {
    enum class Kind {
        scheduleStartDebounce,
        beginRecording,
        scheduleEndGrace,
        finishRecording,
        discardRecording,
        cancelStartDebounce,
        cancelEndGrace,
    };
    Kind kind = Kind::cancelStartDebounce;
    CallCandidate candidate;  // scheduleStartDebounce
    DetectedMeeting meeting;  // beginRecording, scheduleEndGrace, finishRecording, discardRecording

    static CallDetectionCommand scheduleStartDebounce(CallCandidate c) { return {Kind::scheduleStartDebounce, std::move(c), {}}; }
    static CallDetectionCommand beginRecording(DetectedMeeting m) { return {Kind::beginRecording, {}, std::move(m)}; }
    static CallDetectionCommand scheduleEndGrace(DetectedMeeting m) { return {Kind::scheduleEndGrace, {}, std::move(m)}; }
    static CallDetectionCommand finishRecording(DetectedMeeting m) { return {Kind::finishRecording, {}, std::move(m)}; }
    static CallDetectionCommand discardRecording(DetectedMeeting m) { return {Kind::discardRecording, {}, std::move(m)}; }
    static CallDetectionCommand cancelStartDebounce() { return {Kind::cancelStartDebounce, {}, {}}; }
    static CallDetectionCommand cancelEndGrace() { return {Kind::cancelEndGrace, {}, {}}; }
    friend bool operator==(const CallDetectionCommand& a, const CallDetectionCommand& b);
};

std::string_view toString(CallDetectionPhase::Kind kind) noexcept;
std::string_view toString(CallDetectionCommand::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, const CallDetectionPhase& phase);
std::ostream& operator<<(std::ostream& os, const CallDetectionCommand& command);

class CallDetectionReducer {
public:
    // Carry out the returned commands completely, in order, before the next input.
    std::vector<CallDetectionCommand> reduce(const CallDetectionInput& input);

    const CallDetectionPhase& phase() const noexcept { return m_phase; }
    const std::set<std::string>& suppressedBundleIdentifiers() const noexcept { return m_suppressed; }
    friend bool operator==(const CallDetectionReducer&, const CallDetectionReducer&) = default;

private:
    std::vector<CallDetectionCommand> reduceInputBecameInactive(const std::string& bundleIdentifier);
    std::vector<CallDetectionCommand> reduceUserRequest(bool keep);

    CallDetectionPhase m_phase;
    std::set<std::string> m_suppressed;
};
