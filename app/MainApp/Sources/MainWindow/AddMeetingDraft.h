#pragma once

#include "Meetings/Database/Workspace.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the Add Meeting sheet edits. "One meeting" and "several" count meetings, not files: the
// "_mix", "_app" and "_mic" tracks of one recording make one.
struct AddMeetingDraft {
    std::vector<std::filesystem::path> urls;
    std::string title;  // as typed
    WorkspaceID workspaceID;
    bool wasAbsent = false;
    bool deleteOriginals = false;

    std::size_t meetingCount() const;
    // The trimmed title for one meeting; none when blank or when the files make several.
    std::optional<std::string> trimmedTitle() const;
    // "Add", or "Add 3 Meetings".
    std::string confirmTitle() const;
    // Appends the files not yet listed, in order, each once.
    void add(const std::vector<std::filesystem::path>& files);
    // Removes every entry equal to `file`; the others keep their order.
    void remove(const std::filesystem::path& file);

    friend bool operator==(const AddMeetingDraft&, const AddMeetingDraft&) = default;
};

// One file's probe: every part optional, a failed measurement simply missing.
struct AddMeetingFileInfo {
    std::optional<double> duration;  // seconds, finite and above 0
    std::optional<std::int64_t> byteCount;
    std::optional<std::string> typeLabel;  // the extension in capitals

    // "1:05 h · 12.3 MB · MP3": the parts that are present, joined by " · ".
    static std::string detailLine(std::optional<double> duration, std::optional<std::int64_t> byteCount,
                                  const std::optional<std::string>& typeLabel,
                                  const std::function<std::string(std::int64_t)>& formatBytes);
    friend bool operator==(const AddMeetingFileInfo&, const AddMeetingFileInfo&) = default;
};

// The texts and switches of the sheet for a draft.
struct AddMeetingSheetPresentation {
    std::string header;
    std::string filesLabel;
    std::string summary;
    std::string titlePlaceholder;
    bool titleEnabled = true;
    std::string titleCaption;
    std::string confirmTitle;
    bool confirmEnabled = false;
    bool showsDropBox = true;
    bool filesScroll = false;  // from five files on the rows scroll in a fixed height

    // `workspaceName` is the draft's workspace's name, when the store has it.
    static AddMeetingSheetPresentation make(const AddMeetingDraft& draft, std::size_t workspaceCount,
                                            const std::optional<std::string>& workspaceName, bool ffmpegAvailable);
    friend bool operator==(const AddMeetingSheetPresentation&, const AddMeetingSheetPresentation&) = default;
};

namespace AddMeetingFormats {
// "WAV, MP3, AIFF, M4A, FLAC, MP4 or MOV", with the ffmpeg-only containers when that tool is there.
std::string line(bool ffmpegAvailable);
}  // namespace AddMeetingFormats

// The type and size of a file, and its playable length from the media libraries. Blocking: run
// off the GUI thread. Never fails: what cannot be measured is left out.
namespace AddMeetingFileProbe {
AddMeetingFileInfo probe(const std::filesystem::path& file);
}  // namespace AddMeetingFileProbe
