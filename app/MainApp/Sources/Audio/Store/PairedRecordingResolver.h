#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Turns files into recordings: the "_mix.wav", "_app.wav" and "_mic.wav" files (".sealed" or
// not) of one stem in one folder are one recording; every other file stands alone. Pure.
namespace PairedRecordingResolver {

struct Group {
    std::string stem;
    std::filesystem::path directory;  // the standardised parent folder
    std::optional<std::filesystem::path> mix;
    std::optional<std::filesystem::path> app;
    std::optional<std::filesystem::path> mic;
    friend bool operator==(const Group&, const Group&) = default;
};

struct Resolution {
    std::vector<Group> groups;                  // in the order of each group's first file
    std::vector<std::filesystem::path> singles;  // likewise
    std::size_t meetingCount() const noexcept { return groups.size() + singles.size(); }
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// A group needs a mix, or both app and mic; a lone app or mic is a single. Of two files with
// the same folder, stem and suffix the later wins.
Resolution resolve(const std::vector<std::filesystem::path>& urls);

}  // namespace PairedRecordingResolver

// The line under the import picker: how many meetings the selection becomes.
namespace PairedImportSummary {

// " " for nothing selected; else e.g. "1 paired recording + 1 single file → 2 meetings in Personal".
std::string text(const std::vector<std::filesystem::path>& selected, const std::optional<std::string>& workspace);

}  // namespace PairedImportSummary
