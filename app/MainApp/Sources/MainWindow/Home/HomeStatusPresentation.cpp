#include "MainWindow/Home/HomeStatusPresentation.h"

#include "MainWindow/MainToolbarPresentation.h"

namespace {

// White space and line breaks as Unicode has them, in UTF-8: ASCII, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed UTF-8 sequence; none for anything else.
std::optional<char32_t> decoded(std::string_view bytes)
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    switch (bytes.size()) {
    case 1: return b(0) < 0x80 ? std::optional<char32_t>(b(0)) : std::nullopt;
    case 2: return (b(0) & 0xE0) == 0xC0 ? std::optional<char32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F)) : std::nullopt;
    case 3:
        return (b(0) & 0xF0) == 0xE0 ? std::optional<char32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F))
                                     : std::nullopt;
    default: return std::nullopt;
    }
}

// The byte length of a space at the start or end of the text; 0 when there is none.
std::size_t leadingSpace(std::string_view text)
{
    for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
        if (const auto c = decoded(text.substr(0, width)); c && isSpace(*c)) return width;
    }
    return 0;
}

std::size_t trailingSpace(std::string_view text)
{
    for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
        if (const auto c = decoded(text.substr(text.size() - width)); c && isSpace(*c)) return width;
    }
    return 0;
}

}  // namespace

namespace HomeStatusPresentation {

bool recordingFailed(const std::optional<TranscriberStatus>& status)
{
    return status && status->state == TranscriberState::watching && status->error;
}

std::string statusLine(const std::optional<TranscriberStatus>& status, bool isWatching)
{
    const std::string ready = "Ready to record calls";
    if (recordingFailed(status)) {
        return "Recording failed";
    }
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
    // The loop's own detail repeats the error behind "Recording error: ".
    std::string_view detail = recordingFailed(status) ? std::string_view(*status->error) : std::string_view(status->detail);
    while (const auto width = leadingSpace(detail)) detail.remove_prefix(width);
    while (const auto width = trailingSpace(detail)) detail.remove_suffix(width);
    if (detail.empty()) {
        return std::nullopt;
    }
    return std::string(detail);
}

}  // namespace HomeStatusPresentation

HomeStatusCardPresentation HomeStatusCardPresentation::make(const Inputs& in)
{
    HomeStatusCardPresentation out;
    const bool failed = HomeStatusPresentation::recordingFailed(in.status);
    out.symbol = std::string(icon(failed ? TranscriberState::error : in.status ? in.status->state : TranscriberState::idle));
    out.statusLine = HomeStatusPresentation::statusLine(in.status, in.isWatching);
    out.detail = HomeStatusPresentation::statusDetail(in.status);
    if (out.detail == out.statusLine) {
        out.detail.reset();  // the watcher's detail often repeats the headline word for word
    }
    if (in.status && in.status->meeting) {
        // A call meeting is titled after its application: say the name once.
        const auto& meeting = *in.status->meeting;
        out.meetingLine = meeting.app.empty() || meeting.app == meeting.title ? meeting.title
                                                                              : meeting.title + " \xC2\xB7 " + meeting.app;
    }
    if (in.workspaceName) {
        out.workspaceLine = "New recordings go to " + *in.workspaceName;
    }
    out.startStopTitle = in.isWatching ? "Stop Call Detection" : "Start Call Detection";
    out.startStopSymbol = in.isWatching ? "stop.circle" : "waveform.circle";
    if (failed) {
        out.fixTitle = "Audio Settings\xE2\x80\xA6";
    }
    out.showsEngine = in.modelState != EngineModelState::loaded;
    out.showsDownloadBar = in.modelState == EngineModelState::downloading;
    if (out.showsEngine) {
        out.engineLine = EngineStatusPresentation::line(in.modelState, in.downloadProgress, in.modelError);
    }
    return out;
}
