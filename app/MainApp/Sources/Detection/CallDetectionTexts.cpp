#include "Detection/CallDetectionTexts.h"

std::string StopAndIgnoreCopy::message(const std::string& appName)
{
    return "This recording is deleted and can't be recovered in the app.\n\nCall Detection won't start recording " + appName +
           " again. You can still record it with Record App\u2026, and undo this in Settings \u2192 Call Detection.";
}

std::string RecordingWorkspacePresentation::startedBody(const std::string& title, const std::optional<std::string>& workspace)
{
    if (!workspace) return "Recording: " + title;
    return "Recording: " + title + " \u2192 " + *workspace;
}
