#include "MainWindow/AddMeetingDraft.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

AddMeetingDraft draftWith(std::vector<std::filesystem::path> urls, std::string title = {})
{
    return AddMeetingDraft {std::move(urls), std::move(title), WorkspaceID::personal(), false, false};
}

const std::vector<std::filesystem::path> pairedTracks = {"/rec/call_mix.wav", "/rec/call_app.wav", "/rec/call_mic.wav"};
const std::vector<std::filesystem::path> threeSingles = {"/a/one.mp3", "/a/two.m4a", "/b/three.wav"};

std::string bytes(std::int64_t count)
{
    return std::to_string(count) + " B";
}

}  // namespace

TEST(AddMeetingDraft, MeetingsNotFilesDecideTitleAndConfirm)
{
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> urls;
        std::string title;
        std::size_t meetings;
        std::optional<std::string> trimmed;
        const char* confirm;
    };
    const Case cases[] = {
        {"no files", {}, " Standup ", 0, "Standup", "Add"},
        {"one paired recording", pairedTracks, "  Planning\n", 1, "Planning", "Add"},
        {"three singles keep no typed title", threeSingles, "Planning", 3, std::nullopt, "Add 3 Meetings"},
        {"blank title", {"/a/one.mp3"}, " \n\t ", 1, std::nullopt, "Add"},
        {"paired plus single", {"/rec/call_mix.wav", "/rec/call_mic.wav", "/a/x.wav"}, "T", 2, std::nullopt,
         "Add 2 Meetings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto draft = draftWith(c.urls, c.title);
        EXPECT_EQ(draft.meetingCount(), c.meetings);
        EXPECT_EQ(draft.trimmedTitle(), c.trimmed);
        EXPECT_EQ(draft.confirmTitle(), c.confirm);
    }
}

TEST(AddMeetingDraft, AddAppendsNewFilesOnceAndRemoveKeepsOrder)
{
    auto draft = draftWith({"/a/one.mp3", "/a/two.wav"});
    draft.add({"/a/two.wav"});
    EXPECT_EQ(draft.urls.size(), 2u) << "a listed file is not added again";
    draft.add({"/a/new.wav", "/a/new.wav", "/a/one.mp3"});
    EXPECT_EQ(draft.urls, (std::vector<std::filesystem::path> {"/a/one.mp3", "/a/two.wav", "/a/new.wav"}));
    draft.remove("/a/two.wav");
    EXPECT_EQ(draft.urls, (std::vector<std::filesystem::path> {"/a/one.mp3", "/a/new.wav"}));
}

TEST(AddMeetingFileInfo, DetailLineJoinsThePartsThatArePresent)
{
    struct Case { std::optional<double> duration; std::optional<std::int64_t> size; std::optional<std::string> type; const char* line; };
    const Case cases[] = {
        {3725.0, 2048, "MP3", "1:02 h · 2048 B · MP3"},
        {42.4, std::nullopt, "WAV", "42 s · WAV"},
        {std::nullopt, 10, std::nullopt, "10 B"},  // no extension, no duration: size alone
        {0.0, std::nullopt, "WAV", "WAV"},         // a zero length shows no duration
        {std::nullopt, std::nullopt, std::string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(AddMeetingFileInfo::detailLine(c.duration, c.size, c.type, bytes), c.line);
    }
}

TEST(AddMeetingSheetPresentation, TextsFollowTheMeetingCount)
{
    struct Case {
        const char* name;
        AddMeetingDraft draft;
        std::size_t workspaces;
        bool ffmpeg;
        const char* header;
        const char* label;
        const char* summary;
        bool titleEnabled;
        bool confirmEnabled;
        bool scrolls;
    };
    const Case cases[] = {
        {"empty without ffmpeg", draftWith({}), 1, false, "Add Meeting from File", "File",
         "WAV, MP3, AIFF, M4A, FLAC, MP4 or MOV.", true, false, false},
        {"empty with ffmpeg", draftWith({}), 1, true, "Add Meeting from File", "File",
         "WAV, MP3, AIFF, M4A, FLAC, MP4 or MOV, and MKV, WebM or OGG.", true, false, false},
        {"paired tracks", draftWith(pairedTracks), 1, false, "Add Meeting from File", "Files",
         "1 paired recording → 1 meeting", true, true, false},
        {"two singles in two workspaces", draftWith({"/a/x.wav", "/a/y.wav"}), 2, false, "Add Meetings from Files",
         "Files", "2 single files → 2 meetings in Personal", false, true, false},
        {"five files scroll", draftWith({"/a/1.wav", "/a/2.wav", "/a/3.wav", "/a/4.wav", "/a/5.wav"}), 1, false,
         "Add Meetings from Files", "Files", "5 single files → 5 meetings", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = AddMeetingSheetPresentation::make(c.draft, c.workspaces, std::string("Personal"), c.ffmpeg);
        EXPECT_EQ(p.header, c.header);
        EXPECT_EQ(p.filesLabel, c.label);
        EXPECT_EQ(p.summary, c.summary);
        EXPECT_EQ(p.titleEnabled, c.titleEnabled);
        EXPECT_EQ(p.confirmEnabled, c.confirmEnabled);
        EXPECT_EQ(p.filesScroll, c.scrolls);
        EXPECT_EQ(p.showsDropBox, c.draft.urls.empty());
    }
    const auto several = AddMeetingSheetPresentation::make(draftWith(threeSingles, "Typed"), 1, std::nullopt, false);
    EXPECT_EQ(several.titlePlaceholder, "Each file becomes its own meeting, named after it.");
    EXPECT_EQ(several.confirmTitle, "Add 3 Meetings");
}

TEST(AddMeetingFileProbe, MeasuresWhatItCanAndNeverFails)
{
    const auto folder = std::filesystem::temp_directory_path() / ("probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto noExtension = folder / "notes";
    std::ofstream(noExtension) << "not media at all";
    const auto fakeAudio = folder / "call.Mp3";
    std::ofstream(fakeAudio) << "garbage";

    const auto plain = AddMeetingFileProbe::probe(noExtension);
    EXPECT_EQ(plain, (AddMeetingFileInfo {std::nullopt, 16, std::nullopt}));
    const auto unreadable = AddMeetingFileProbe::probe(fakeAudio);
    EXPECT_EQ(unreadable, (AddMeetingFileInfo {std::nullopt, 7, std::string("MP3")}));
    const auto missing = AddMeetingFileProbe::probe(folder / "gone.wav");
    EXPECT_EQ(missing, (AddMeetingFileInfo {std::nullopt, std::nullopt, std::string("WAV")}));

    // Two seconds of 8 kHz mono 16-bit silence: the media libraries read its length.
    const auto wav = folder / "two-seconds.wav";
    {
        const std::uint32_t rate = 8000, dataBytes = rate * 2 * 2;
        std::ofstream out(wav, std::ios::binary);
        const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out << "RIFF";
        u32(36 + dataBytes);
        out << "WAVEfmt ";
        u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
        out << "data";
        u32(dataBytes);
        out << std::string(dataBytes, '\0');
    }
    const auto measured = AddMeetingFileProbe::probe(wav);
    ASSERT_TRUE(measured.duration.has_value());
    EXPECT_NEAR(*measured.duration, 2.0, 0.01);
    EXPECT_EQ(measured.byteCount, 44 + 32000);
    std::filesystem::remove_all(folder);
}
