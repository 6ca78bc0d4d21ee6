#include "Settings/LanguageModels/DesktopEntryIcon.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace DesktopEntryIcon {

namespace {

// Desktop entries are a few kilobytes; anything larger is not one.
constexpr std::streamsize largestEntry = 256 * 1024;

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string unescaped(std::string_view raw)
{
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char next = raw[++i];
            value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            value += raw[i];
        }
    }
    return value;
}

bool isFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

std::optional<std::string> iconValue(std::string_view entryText)
{
    bool inGroup = false;
    while (!entryText.empty()) {
        const auto end = entryText.find('\n');
        const std::string_view line = trimmed(entryText.substr(0, end));
        entryText = end == std::string_view::npos ? std::string_view {} : entryText.substr(end + 1);
        if (line.starts_with('[')) {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup || !line.starts_with("Icon")) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(4, equals - 4)) != "") continue;
        const std::string value = unescaped(trimmed(line.substr(equals + 1)));
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<Found> find(const fs::path& entry, const std::vector<fs::path>& dataDirs)
{
    std::ifstream file(entry, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text(std::size_t(largestEntry), '\0');
    file.read(text.data(), largestEntry);
    text.resize(std::size_t(file.gcount()));
    const auto value = iconValue(text);
    if (!value) return std::nullopt;
    const fs::path named(*value);
    if (named.is_absolute()) {
        if (!isFile(named)) return std::nullopt;
        return Found {*value, *value};
    }
    Found found {*value, std::nullopt};
    // A name with a slash or a dot-dot is no icon name; it must not reach outside pixmaps.
    if (value->find('/') != std::string::npos || *value == "." || *value == "..") return found;
    for (const auto& dir : dataDirs) {
        for (const char* extension : {".png", ".svg", ".xpm"}) {
            const fs::path candidate = dir / "pixmaps" / (*value + extension);
            if (isFile(candidate)) {
                found.file = candidate.string();
                return found;
            }
        }
    }
    return found;
}

}  // namespace DesktopEntryIcon
