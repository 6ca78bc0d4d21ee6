#include "Audio/Store/ImportFileTypes.h"
#include "Audio/Store/PairedRecordingResolver.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ImportDropPolicy::Item;
using ImportDropPolicy::Verdict;
using PairedRecordingResolver::Group;

TEST(ImportDropPolicy, AcceptsAllOrNothing)
{
    struct Case {
        const char* name;
        std::vector<Item> items;
        bool ffmpeg;
        bool accepted;
    };
    const Case cases[] = {
        {"nothing", {}, true, false},
        {"a WAV and a folder", {{"/m/a.wav", false}, {"/m/folder", true}}, true, false},
        {"no extension", {{"/m/Recording", false}}, true, false},
        {"MKV with ffmpeg", {{"/m/talk.MKV", false}}, true, true},
        {"MKV without", {{"/m/talk.MKV", false}}, false, false},
        {"WebM and Ogg with ffmpeg", {{"/m/a.webm", false}, {"/m/b.ogg", false}}, true, true},
        {"FLAC either way", {{"/m/talk.flac", false}}, false, true},
        {"MP3 and AIFF", {{"/m/a.mp3", false}, {"/m/b.aiff", false}}, false, true},
        {"plain text", {{"/m/notes.txt", false}}, true, false},
        {"a PDF among audio", {{"/m/a.wav", false}, {"/m/b.pdf", false}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImportDropPolicy::verdict(c.items, c.ffmpeg).isAccept(), c.accepted);
    }
    EXPECT_EQ(ImportDropPolicy::verdict({{"/m/a.m4a", false}, {"/m/b.mp4", false}, {"/m/c.mov", false}}, false),
              Verdict::accept({"/m/a.m4a", "/m/b.mp4", "/m/c.mov"}));
}

TEST(ImportFileTypes, VideoIsAVideoType)
{
    const std::pair<const char*, bool> cases[] = {
        {"clip.mov", true}, {"clip.MP4", true}, {"clip.mkv", true}, {"voice.m4a", false}, {"voice.wav", false}, {"clip", false},
    };
    for (const auto& [name, video] : cases) {
        EXPECT_EQ(ImportFileTypes::isVideo(name), video) << name;
    }
    const auto patterns = ImportFileTypes::globPatterns(ImportFileTypes::accepted(true));
    for (const char* glob : {"*.wav", "*.mp3", "*.m4a", "*.mp4", "*.mov", "*.flac", "*.mkv", "*.webm", "*.ogg"}) {
        EXPECT_NE(std::find(patterns.begin(), patterns.end(), glob), patterns.end()) << glob;
    }
}

Group group(std::string stem, fs::path directory, std::optional<fs::path> mix, std::optional<fs::path> app = {},
            std::optional<fs::path> mic = {})
{
    return Group{std::move(stem), std::move(directory), std::move(mix), std::move(app), std::move(mic)};
}

TEST(PairedRecordingResolver, GroupsTracksOfOneStemInOneFolder)
{
    struct Case {
        const char* name;
        std::vector<fs::path> urls;
        std::vector<Group> groups;
        std::vector<fs::path> singles;
    };
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"a lone mix", {"/r/a_mix.wav"}, {group("a", "/r", "/r/a_mix.wav")}, {}},
        {"app and mic", {"/r/a_app.wav", "/r/a_mic.wav"}, {group("a", "/r", {}, "/r/a_app.wav", "/r/a_mic.wav")}, {}},
        {"a lone app", {"/r/a_app.wav"}, {}, {"/r/a_app.wav"}},
        {"mix and app", {"/r/a_mix.wav", "/r/a_app.wav"}, {group("a", "/r", "/r/a_mix.wav", "/r/a_app.wav")}, {}},
        {"sealed set",
         {"/r/a_mix.wav.sealed", "/r/a_app.wav.sealed", "/r/a_mic.wav.sealed"},
         {group("a", "/r", "/r/a_mix.wav.sealed", "/r/a_app.wav.sealed", "/r/a_mic.wav.sealed")},
         {}},
        {"two folders", {"/r/a_mix.wav", "/s/a_mix.wav"}, {group("a", "/r", "/r/a_mix.wav"), group("a", "/s", "/s/a_mix.wav")}, {}},
        {"one folder written two ways",
         {"/r/a_app.wav", "/r/./x/../a_mic.wav"},
         {group("a", "/r", {}, "/r/a_app.wav", "/r/./x/../a_mic.wav")},
         {}},
        {"not track files", {"/r/A_MIX.WAV", "/r/a.wav", "/r/a.sealed"}, {}, {"/r/A_MIX.WAV", "/r/a.wav", "/r/a.sealed"}},
        {"an empty stem", {"/r/_mix.wav"}, {group("", "/r", "/r/_mix.wav")}, {}},
        {"order by first file",
         {"/r/x.wav", "/r/b_mic.wav", "/r/a_mix.wav", "/r/b_app.wav"},
         {group("b", "/r", {}, "/r/b_app.wav", "/r/b_mic.wav"), group("a", "/r", "/r/a_mix.wav")},
         {"/r/x.wav"}},
        {"a lone track keeps its place", {"/r/a_app.wav", "/r/x.wav"}, {}, {"/r/a_app.wav", "/r/x.wav"}},
        {"repeats", {"/r/a_mix.wav", "/r/y.wav", "/r/a_mix.wav", "/r/y.wav"}, {group("a", "/r", "/r/a_mix.wav")},
         {"/r/y.wav", "/r/y.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resolution = PairedRecordingResolver::resolve(c.urls);
        EXPECT_EQ(resolution.groups, c.groups);
        EXPECT_EQ(resolution.singles, c.singles);
    }
}

TEST(PairedImportSummary, CountsMeetings)
{
    struct Case {
        std::vector<fs::path> selected;
        std::optional<std::string> workspace;
        const char* line;
    };
    const Case cases[] = {
        {{}, "Personal", " "},
        {{"/r/a_mix.wav"}, "Personal", "1 paired recording → 1 meeting in Personal"},
        {{"/r/a_app.wav", "/r/a_mic.wav", "/r/b.m4a"}, std::nullopt, "1 paired recording + 1 single file → 2 meetings"},
        {{"/r/x.wav", "/r/y.mp3", "/r/z.mov"}, std::nullopt, "3 single files → 3 meetings"},
        {{"/r/a_mix.wav", "/r/a_app.wav", "/r/a_mic.wav", "/r/b_mix.wav", "/r/b_app.wav", "/r/b_mic.wav"},
         std::nullopt,
         "2 paired recordings → 2 meetings"},
        {{"/r/a_app.wav"}, std::nullopt, "1 single file → 1 meeting"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PairedImportSummary::text(c.selected, c.workspace), c.line);
    }
}

}  // namespace
