#include "MainWindow/Home/HomeStatusPresentation.h"

#include "MainWindow/MainToolbarPresentation.h"

namespace HomeStatusPresentation {

std::string statusLine(const std::optional<TranscriberStatus>& status, bool isWatching)
{
    const std::string ready = "Ready to record calls";
    if (!status || status->state == TranscriberState::idle) {
        return isWatching ? ready : "Off";
    }
    switch (status->state) {
    case TranscriberState::idle:
    case TranscriberState::watching: return ready;
    case TranscriberState::recording: return "Recording";
    case TranscriberState::transcribing:
    case TranscriberState::recordingDone: return "Transcribing";
    case TranscriberState::generatingProtocol: return "Generating summary";
    case TranscriberState::waitingForSpeakerCount: return "Waiting for the speaker count";
    case TranscriberState::waitingForSpeakerNames: return "Waiting for names";
    case TranscriberState::protocolReady: return "Summary ready";
    case TranscriberState::error: return "Error";
    }
    return ready;
}

std::optional<std::string> statusDetail(const std::optional<TranscriberStatus>& status)
{
    if (!status) {
        return std::nullopt;
    }
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto& detail = status->detail;
    const auto first = detail.find_first_not_of(space);
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const auto last = detail.find_last_not_of(space);
    return detail.substr(first, last - first + 1);
}

}  // namespace HomeStatusPresentation

HomeStatusCardPresentation HomeStatusCardPresentation::make(const Inputs& in)
{
    HomeStatusCardPresentation out;
    out.symbol = std::string(icon(in.status ? in.status->state : TranscriberState::idle));
    out.statusLine = HomeStatusPresentation::statusLine(in.status, in.isWatching);
    out.detail = HomeStatusPresentation::statusDetail(in.status);
    if (in.status && in.status->meeting) {
        out.meetingLine = in.status->meeting->title + " \xC2\xB7 " + in.status->meeting->app;
    }
    if (in.workspaceName) {
        out.workspaceLine = "New recordings go to " + *in.workspaceName;
    }
    out.startStopTitle = in.isWatching ? "Stop Call Detection" : "Start Call Detection";
    out.startStopSymbol = in.isWatching ? "stop.circle" : "waveform.circle";
    out.showsEngine = in.modelState != EngineModelState::loaded;
    out.showsDownloadBar = in.modelState == EngineModelState::downloading;
    if (out.showsEngine) {
        out.engineLine = EngineStatusPresentation::line(in.modelState, in.downloadProgress, in.modelError);
    }
    return out;
}
