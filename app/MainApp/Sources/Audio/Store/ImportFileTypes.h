#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Which files users may add as meetings: MIME types from shared-mime-info, found by the file
// name's lower-cased extension. A type is accepted when it is, or inherits from, an accepted one.
namespace ImportFileTypes {

// WAV, MP3, AIFF, MPEG-4 audio, MPEG-4 video, QuickTime, then FLAC when the system knows it.
const std::vector<std::string>& alwaysAllowed();
// alwaysAllowed, plus the ffmpeg-only types when the tool is available.
std::vector<std::string> accepted(bool ffmpegAvailable);
// The MIME type for the path's lower-cased extension; none without an extension or a known type.
std::optional<std::string> typeOf(const std::filesystem::path& url);
// True when `type` is one of `accepted` or inherits from one.
bool conforms(const std::string& type, const std::vector<std::string>& accepted);
// A "video/" type.
bool isVideo(const std::filesystem::path& url);
// "*.wav *.mp3 …": the glob patterns of the given types, for a file dialog's name filter.
std::vector<std::string> globPatterns(const std::vector<std::string>& types);

}  // namespace ImportFileTypes

// The all-or-nothing verdict on files dropped on the main window.
namespace ImportDropPolicy {

struct Item {
    std::filesystem::path url;
    bool isDirectory = false;
    friend bool operator==(const Item&, const Item&) = default;
};

// accept: the URLs to import, in the items' order; refuse: none (an empty optional).
struct Verdict {
    std::optional<std::vector<std::filesystem::path>> accepted;
    bool isAccept() const noexcept { return accepted.has_value(); }
    static Verdict accept(std::vector<std::filesystem::path> urls) { return {std::move(urls)}; }
    static Verdict refuse() { return {}; }
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

Verdict verdict(const std::vector<Item>& items, bool ffmpegAvailable);

}  // namespace ImportDropPolicy
