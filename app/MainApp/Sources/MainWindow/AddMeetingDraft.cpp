#include "MainWindow/AddMeetingDraft.h"

#include "Audio/Store/PairedRecordingResolver.h"
#include "Meetings/Presentation/MeetingsListFormatting.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

std::string trimmed(const std::string& text)
{
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto first = std::ranges::find_if_not(text, isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

std::size_t AddMeetingDraft::meetingCount() const
{
    return urls.empty() ? 0 : PairedRecordingResolver::resolve(urls).meetingCount();
}

std::optional<std::string> AddMeetingDraft::trimmedTitle() const
{
    if (meetingCount() > 1) return std::nullopt;
    std::string text = trimmed(title);
    if (text.empty()) return std::nullopt;
    return text;
}

std::string AddMeetingDraft::confirmTitle() const
{
    const std::size_t count = meetingCount();
    return count < 2 ? std::string("Add") : "Add " + std::to_string(count) + " Meetings";
}

void AddMeetingDraft::add(const std::vector<std::filesystem::path>& files)
{
    for (const auto& file : files) {
        if (std::ranges::find(urls, file) == urls.end()) urls.push_back(file);
    }
}

void AddMeetingDraft::remove(const std::filesystem::path& file)
{
    std::erase(urls, file);
}

std::string AddMeetingFileInfo::detailLine(std::optional<double> duration, std::optional<std::int64_t> byteCount,
                                           const std::optional<std::string>& typeLabel,
                                           const std::function<std::string(std::int64_t)>& formatBytes)
{
    std::vector<std::string> parts;
    if (duration && *duration > 0) parts.push_back(MeetingsListFormatting::durationLabel(*duration));
    if (byteCount) parts.push_back(formatBytes(*byteCount));
    if (typeLabel && !typeLabel->empty()) parts.push_back(*typeLabel);
    std::string line;
    for (const auto& part : parts) {
        if (!line.empty()) line += " · ";
        line += part;
    }
    return line;
}

namespace AddMeetingFormats {

std::string line(bool ffmpegAvailable)
{
    std::string text = "WAV, MP3, AIFF, M4A, FLAC, MP4 or MOV";
    if (ffmpegAvailable) text += ", and MKV, WebM or OGG";
    return text;
}

}  // namespace AddMeetingFormats

AddMeetingSheetPresentation AddMeetingSheetPresentation::make(const AddMeetingDraft& draft, std::size_t workspaceCount,
                                                              const std::optional<std::string>& workspaceName,
                                                              bool ffmpegAvailable)
{
    const bool several = draft.meetingCount() >= 2;
    AddMeetingSheetPresentation p;
    p.header = several ? "Add Meetings from Files" : "Add Meeting from File";
    p.filesLabel = draft.urls.size() >= 2 ? "Files" : "File";
    if (draft.urls.empty()) {
        p.summary = AddMeetingFormats::line(ffmpegAvailable) + ".";
    } else {
        // The workspace is worth naming only when there is a choice.
        p.summary = PairedImportSummary::text(draft.urls, workspaceCount >= 2 ? workspaceName : std::nullopt);
    }
    p.titleEnabled = !several;
    p.titlePlaceholder = several ? "Each file becomes its own meeting, named after it."
                                 : "Titled after the file until the summary suggests one";
    p.titleCaption = several ? "Each file becomes its own meeting, named after it."
                             : "Leave it empty and the summary names the meeting once it is written. A name you type "
                               "here is kept.";
    p.confirmTitle = draft.confirmTitle();
    p.confirmEnabled = !draft.urls.empty();
    p.showsDropBox = draft.urls.empty();
    p.filesScroll = draft.urls.size() >= 5;
    return p;
}
