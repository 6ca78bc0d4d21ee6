#include "Settings/Store/AcknowledgementSheets.h"

namespace {

constexpr const char* savedNote = "The date you agree, and the version of this text, are saved on this computer.";

}  // namespace

const AcknowledgementSheetPresentation& AcknowledgementSheetPresentation::recordingResponsibility()
{
    static const AcknowledgementSheetPresentation sheet{
        "Before you record",
        "I am responsible for recording lawfully and for any required participant notice or consent.",
        savedNote,
        "Cancel",
        "Continue",
        "recordingResponsibilityAckToggle",
        "recordingResponsibilityCancelButton",
        "recordingResponsibilityConfirmButton",
    };
    return sheet;
}

const AcknowledgementSheetPresentation& AcknowledgementSheetPresentation::callDetection()
{
    static const AcknowledgementSheetPresentation sheet{
        "Start Call Detection",
        "I accept responsibility for notice and consent for every automatically started recording.",
        savedNote,
        "Cancel",
        "Turn On",
        "callDetectionAckToggle",
        "callDetectionAckCancelButton",
        "callDetectionAckConfirmButton",
    };
    return sheet;
}
