#pragma once

#include "ASR/TranscriberStatus.h"
#include "ASR/TranscriptSegments.h"

#include <optional>
#include <string>

// The two texts at the top of the status card.
namespace HomeStatusPresentation {
// Call detection watches with the error of its last recording: it failed, and none has
// worked since.
bool recordingFailed(const std::optional<TranscriberStatus>& status);
// Never empty; call detection being on only matters without a record or while idle.
std::string statusLine(const std::optional<TranscriberStatus>& status, bool isWatching);
// The record's detail trimmed of white space; none when nothing is left. After a failed
// recording, the error itself.
std::optional<std::string> statusDetail(const std::optional<TranscriberStatus>& status);
}  // namespace HomeStatusPresentation

// Everything the status card shows.
struct HomeStatusCardPresentation {
    std::string symbol;
    std::string statusLine;
    std::optional<std::string> detail;
    std::optional<std::string> meetingLine;    // "Weekly sync · Chat"
    std::optional<std::string> workspaceLine;  // "New recordings go to Client work"
    std::string startStopTitle;
    std::string startStopSymbol;
    std::optional<std::string> fixTitle;  // after a failed recording: opens Settings ▸ Audio
    bool showsEngine = false;  // the model is not loaded yet
    bool showsDownloadBar = false;
    std::optional<std::string> engineLine;

    struct Inputs {
        std::optional<TranscriberStatus> status;
        bool isWatching = false;
        std::optional<std::string> workspaceName;
        EngineModelState modelState = EngineModelState::unloaded;
        double downloadProgress = 0;
        std::optional<std::string> modelError;
    };
    static HomeStatusCardPresentation make(const Inputs& inputs);
    friend bool operator==(const HomeStatusCardPresentation&, const HomeStatusCardPresentation&) = default;
};
