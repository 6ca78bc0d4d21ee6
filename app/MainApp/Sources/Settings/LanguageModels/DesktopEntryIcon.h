#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The icon a desktop entry names, for the assistants' rows: its Icon key, then where that
// icon is. Theme names are looked up by the caller through the icon theme (GUI thread); what
// needs the disk is done here, on a worker.
namespace DesktopEntryIcon {

// The Icon value of the entry's [Desktop Entry] group, its escapes undone; none when absent
// or blank. Localised keys (Icon[de]) are not it.
std::optional<std::string> iconValue(std::string_view entryText);

struct Found {
    std::string name;                    // a theme icon name, or the absolute file named
    std::optional<std::string> file;     // a file to show when the theme has no such icon
    friend bool operator==(const Found&, const Found&) = default;
};

// Reads the entry (blocking). An absolute Icon value is kept only when that file exists; a
// name is also looked for as "<dir>/pixmaps/<name>.{png,svg,xpm}" in `dataDirs`, the
// desktop's usual stand-in when no theme has it.
std::optional<Found> find(const std::filesystem::path& entry, const std::vector<std::filesystem::path>& dataDirs);

}  // namespace DesktopEntryIcon
