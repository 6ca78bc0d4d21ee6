#pragma once

// Two short texts of call detection.

#include <optional>
#include <string>

namespace StopAndIgnoreCopy {
// The Stop & Ignore confirmation: two paragraphs, the application's name in the second.
std::string message(const std::string& appName);
}  // namespace StopAndIgnoreCopy

namespace RecordingWorkspacePresentation {
// The "Meeting Detected" notification's body; the workspace label only when there is one to tell.
std::string startedBody(const std::string& title, const std::optional<std::string>& workspace);
}  // namespace RecordingWorkspacePresentation
