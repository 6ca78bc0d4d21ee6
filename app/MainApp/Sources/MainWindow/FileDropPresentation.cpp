#include "MainWindow/FileDropPresentation.h"

#include "Audio/Store/PairedRecordingResolver.h"
#include "MainWindow/AddMeetingDraft.h"

FileDropPresentation FileDropPresentation::make(const ImportDropPolicy::Verdict& verdict, const std::string& workspaceName,
                                                bool ffmpegAvailable)
{
    if (!verdict.isAccept()) {
        return {"Not an audio or video file", AddMeetingFormats::line(ffmpegAvailable), std::nullopt, false};
    }
    // While hovering the URLs may not be readable yet: an empty accept still invites the drop.
    const auto& urls = *verdict.accepted;
    return {"Add to " + workspaceName,
            urls.empty() ? std::string("Drop audio or video files") : PairedImportSummary::text(urls, std::nullopt),
            std::string("Release to choose a title and workspace"), true};
}
