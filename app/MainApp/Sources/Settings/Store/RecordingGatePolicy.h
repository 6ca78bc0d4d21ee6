#pragma once

// The decisions of the recording gate, as pure values: what a start request, a confirmation
// and the "Before you record" window do given what is pending and which acknowledgements
// exist. The coordinator and the window's view model carry them out.

#include "Settings/Store/SettingsRecords.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

// A request to record one chosen application by hand.
struct ManualRecordingRequest {
    std::int32_t pid = 0;
    std::string appName;
    std::string title;
    std::string workspaceID;  // the raw value of the workspace the meeting is filed in
    bool titleIsUserChosen = false;
    friend bool operator==(const ManualRecordingRequest&, const ManualRecordingRequest&) = default;
};

struct PendingCallDetection {
    friend bool operator==(const PendingCallDetection&, const PendingCallDetection&) = default;
};

// The parked request: a manual recording, or starting call detection.
using PendingRecordingAction = std::variant<ManualRecordingRequest, PendingCallDetection>;

std::ostream& operator<<(std::ostream& os, const ManualRecordingRequest& request);
std::ostream& operator<<(std::ostream& os, const std::optional<PendingRecordingAction>& pending);

// What the gate knows when it decides. Without settings nothing is gated.
struct RecordingGateFacts {
    bool hasSettings = true;
    RecordingStartRequirement requirement = RecordingStartRequirement::needsBoth;
    bool canStartCallDetection = true;
    bool canStartManualRecording = true;
    friend bool operator==(const RecordingGateFacts&, const RecordingGateFacts&) = default;
};

struct RecordingGateStep {
    enum class Effect { nothing, showGate, startCallDetection, startManualRecording };

    std::optional<PendingRecordingAction> pending;  // what is parked afterwards
    Effect effect = Effect::nothing;
    std::optional<ManualRecordingRequest> request;  // for startManualRecording

    friend bool operator==(const RecordingGateStep&, const RecordingGateStep&) = default;
};

template <>
struct EnumTexts<RecordingGateStep::Effect> {
    static constexpr std::array<EnumText<RecordingGateStep::Effect>, 4> cases{{
        {RecordingGateStep::Effect::nothing, "nothing", "nothing"},
        {RecordingGateStep::Effect::showGate, "showGate", "showGate"},
        {RecordingGateStep::Effect::startCallDetection, "startCallDetection", "startCallDetection"},
        {RecordingGateStep::Effect::startManualRecording, "startManualRecording", "startManualRecording"},
    }};
};

std::ostream& operator<<(std::ostream& os, const RecordingGateStep& step);

struct RecordingGatePolicy {
    static RecordingGateStep requestCallDetection(const std::optional<PendingRecordingAction>& pending,
                                                  const RecordingGateFacts& facts);
    // A manual recording needs only the recording-responsibility acknowledgement.
    static RecordingGateStep requestManualRecording(const std::optional<PendingRecordingAction>& pending,
                                                    const ManualRecordingRequest& request, const RecordingGateFacts& facts);
    // Called after an acknowledgement was given: re-checks, then carries the parked request
    // out (or drops it silently when it may not start now).
    static RecordingGateStep confirm(const std::optional<PendingRecordingAction>& pending, const RecordingGateFacts& facts);
};

// What the "Before you record" window shows.
enum class RecordingGateSheet {
    closeAtOnce,      // nothing pending: an invisible view that closes the window
    responsibility,   // "Before you record", confirm button "Continue"
    callDetection,    // "Start Call Detection", confirm button "Turn On"
    proceedAtOnce,    // call detection with nothing missing: confirm and close
};

template <>
struct EnumTexts<RecordingGateSheet> {
    static constexpr std::array<EnumText<RecordingGateSheet>, 4> cases{{
        {RecordingGateSheet::closeAtOnce, "closeAtOnce", "closeAtOnce"},
        {RecordingGateSheet::responsibility, "responsibility", "responsibility"},
        {RecordingGateSheet::callDetection, "callDetection", "callDetection"},
        {RecordingGateSheet::proceedAtOnce, "proceedAtOnce", "proceedAtOnce"},
    }};
};

struct PendingRecordingGatePresentation {
    static RecordingGateSheet sheet(const std::optional<PendingRecordingAction>& pending,
                                    RecordingStartRequirement requirement);

    // After the recording-responsibility acknowledgement was granted.
    enum class AfterResponsibility {
        stayOpen,         // call detection still needs its own acknowledgement: show that sheet next
        confirmAndClose,  // carry the parked request out, then close
        close,            // nothing pending
    };
    static AfterResponsibility afterResponsibilityGranted(const std::optional<PendingRecordingAction>& pending,
                                                          RecordingStartRequirement requirementNow);
};

template <>
struct EnumTexts<PendingRecordingGatePresentation::AfterResponsibility> {
    static constexpr std::array<EnumText<PendingRecordingGatePresentation::AfterResponsibility>, 3> cases{{
        {PendingRecordingGatePresentation::AfterResponsibility::stayOpen, "stayOpen", "stayOpen"},
        {PendingRecordingGatePresentation::AfterResponsibility::confirmAndClose, "confirmAndClose", "confirmAndClose"},
        {PendingRecordingGatePresentation::AfterResponsibility::close, "close", "close"},
    }};
};
