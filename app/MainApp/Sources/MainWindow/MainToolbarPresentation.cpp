#include "MainWindow/MainToolbarPresentation.h"

#include "Support/ProductInfo.h"

#include <algorithm>
#include <cmath>

ToolbarRecordPresentation ToolbarRecordPresentation::compute(std::optional<TranscriberState> state, bool isManualRecording)
{
    if (isManualRecording || state == TranscriberState::recording) {
        return {true, "Stop", "stop.fill"};
    }
    return {false, "Record", "record.circle"};
}

StatusPillPresentation StatusPillPresentation::compute(std::optional<TranscriberState> state, bool isWatching,
                                                       bool recordingFailed)
{
    const StatusPillPresentation ready {"Ready to record calls", Tone::green};
    if (recordingFailed && state == TranscriberState::watching) {
        return {"Recording failed", Tone::red};
    }
    if (!state || *state == TranscriberState::idle) {
        return isWatching ? ready : StatusPillPresentation {"Off", Tone::gray};
    }
    switch (*state) {
    case TranscriberState::idle:
    case TranscriberState::watching: return ready;
    case TranscriberState::recording: return {"Recording", Tone::red};
    case TranscriberState::transcribing:
    case TranscriberState::recordingDone: return {"Transcribing", Tone::blue};
    case TranscriberState::generatingProtocol: return {"Generating summary", Tone::blue};
    case TranscriberState::waitingForSpeakerCount: return {"Waiting for the speaker count", Tone::blue};
    case TranscriberState::waitingForSpeakerNames: return {"Waiting for names", Tone::blue};
    case TranscriberState::protocolReady: return {"Summary ready", Tone::green};
    case TranscriberState::error: return {"Error", Tone::red};
    }
    return ready;
}

namespace EngineStatusPresentation {

std::string line(EngineModelState state, double progress, const std::optional<std::string>& error)
{
    switch (state) {
    case EngineModelState::unloaded: return error.value_or("Model not loaded");
    case EngineModelState::downloading: {
        // std::round takes halves away from zero; a non-finite fraction reads as 0.
        const double percent = std::isfinite(progress) ? std::round(progress * 100.0) : 0.0;
        return "Downloading model… " + std::to_string(static_cast<long long>(percent)) + "%";
    }
    case EngineModelState::loading: return "Loading model…";
    case EngineModelState::loaded: return "Model ready";
    }
    return "Model not loaded";
}

}  // namespace EngineStatusPresentation

namespace WorkspaceShortcuts {

std::optional<int> digit(std::size_t index)
{
    if (index >= 9) return std::nullopt;
    return static_cast<int>(index) + 1;
}

std::optional<std::string> next(std::size_t workspaceCount)
{
    const auto d = digit(workspaceCount);
    if (!d) return std::nullopt;
    return "Ctrl+Alt+" + std::to_string(*d);
}

}  // namespace WorkspaceShortcuts

std::string activeWorkspaceLabel(const std::vector<WorkspaceRecord>& workspaces, const WorkspaceID& active)
{
    const auto it = std::ranges::find(workspaces, active, &WorkspaceRecord::id);
    return it == workspaces.end() ? active.rawValue : it->name;
}

namespace StopAndIgnoreLabel {

std::string title(const std::string& appName)
{
    return "Stop & Ignore " + appName;
}

std::string buttonText(const std::string& title)
{
    std::string escaped;
    escaped.reserve(title.size() + 2);
    for (const char c : title) {
        if (c == '&') escaped += '&';
        escaped += c;
    }
    return escaped;
}

}  // namespace StopAndIgnoreLabel

namespace MainMenuPresentation {

std::string startStopTitle(bool isWatching)
{
    return isWatching ? "Stop Call Detection" : "Start Call Detection";
}

std::string documentationURL()
{
    return std::string(ProductInfo::helpPage);
}

std::string feedbackURL(const std::string& appVersion)
{
    return ProductInfo::feedbackMailtoURL(appVersion);
}

}  // namespace MainMenuPresentation
