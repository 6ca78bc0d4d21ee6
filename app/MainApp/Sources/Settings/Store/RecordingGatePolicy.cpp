#include "Settings/Store/RecordingGatePolicy.h"

#include <ostream>

namespace {

bool isCallDetection(const std::optional<PendingRecordingAction>& pending)
{
    return pending && std::holds_alternative<PendingCallDetection>(*pending);
}

RecordingGateStep unchanged(const std::optional<PendingRecordingAction>& pending)
{
    return {pending, RecordingGateStep::Effect::nothing, std::nullopt};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ManualRecordingRequest& request)
{
    // The application's name and the title may say who the call is with: left out.
    return os << "manual(pid=" << request.pid << ", workspace=" << request.workspaceID << ")";
}

std::ostream& operator<<(std::ostream& os, const std::optional<PendingRecordingAction>& pending)
{
    if (!pending) {
        return os << "none";
    }
    if (const auto* request = std::get_if<ManualRecordingRequest>(&*pending)) {
        return os << *request;
    }
    return os << "callDetection";
}

std::ostream& operator<<(std::ostream& os, const RecordingGateStep& step)
{
    return os << "{pending=" << step.pending << ", effect=" << step.effect << "}";
}

RecordingGateStep RecordingGatePolicy::requestCallDetection(const std::optional<PendingRecordingAction>& pending,
                                                            const RecordingGateFacts& facts)
{
    if (!facts.canStartCallDetection) {
        return unchanged(pending);
    }
    if (facts.hasSettings && facts.requirement != RecordingStartRequirement::satisfied) {
        return {PendingCallDetection{}, RecordingGateStep::Effect::showGate, std::nullopt};
    }
    if (isCallDetection(pending)) {
        return confirm(pending, facts);
    }
    return {std::nullopt, RecordingGateStep::Effect::startCallDetection, std::nullopt};
}

RecordingGateStep RecordingGatePolicy::requestManualRecording(const std::optional<PendingRecordingAction>& pending,
                                                              const ManualRecordingRequest& request,
                                                              const RecordingGateFacts& facts)
{
    if (!facts.canStartManualRecording) {
        return unchanged(pending);
    }
    if (facts.hasSettings && needsRecordingResponsibility(facts.requirement)) {
        return {request, RecordingGateStep::Effect::showGate, std::nullopt};
    }
    return {std::nullopt, RecordingGateStep::Effect::startManualRecording, request};
}

RecordingGateStep RecordingGatePolicy::confirm(const std::optional<PendingRecordingAction>& pending,
                                               const RecordingGateFacts& facts)
{
    if (!pending) {
        return unchanged(pending);
    }
    if (facts.hasSettings) {
        const bool stillMissing = isCallDetection(pending) ? facts.requirement != RecordingStartRequirement::satisfied
                                                           : needsRecordingResponsibility(facts.requirement);
        if (stillMissing) {
            return {pending, RecordingGateStep::Effect::showGate, std::nullopt};
        }
    }
    if (const auto* request = std::get_if<ManualRecordingRequest>(&*pending)) {
        if (facts.canStartManualRecording) {
            return {std::nullopt, RecordingGateStep::Effect::startManualRecording, *request};
        }
        return {std::nullopt, RecordingGateStep::Effect::nothing, std::nullopt};
    }
    if (facts.canStartCallDetection) {
        return {std::nullopt, RecordingGateStep::Effect::startCallDetection, std::nullopt};
    }
    return {std::nullopt, RecordingGateStep::Effect::nothing, std::nullopt};
}

RecordingGateSheet PendingRecordingGatePresentation::sheet(const std::optional<PendingRecordingAction>& pending,
                                                           RecordingStartRequirement requirement)
{
    if (!pending) {
        return RecordingGateSheet::closeAtOnce;
    }
    if (!isCallDetection(pending)) {
        return RecordingGateSheet::responsibility;
    }
    if (needsRecordingResponsibility(requirement)) {
        return RecordingGateSheet::responsibility;  // responsibility first, call detection second
    }
    if (needsCallDetectionAcknowledgement(requirement)) {
        return RecordingGateSheet::callDetection;
    }
    return RecordingGateSheet::proceedAtOnce;
}

PendingRecordingGatePresentation::AfterResponsibility PendingRecordingGatePresentation::afterResponsibilityGranted(
    const std::optional<PendingRecordingAction>& pending, RecordingStartRequirement requirementNow)
{
    if (!pending) {
        return AfterResponsibility::close;
    }
    if (isCallDetection(pending) && needsCallDetectionAcknowledgement(requirementNow)) {
        return AfterResponsibility::stayOpen;
    }
    return AfterResponsibility::confirmAndClose;
}
