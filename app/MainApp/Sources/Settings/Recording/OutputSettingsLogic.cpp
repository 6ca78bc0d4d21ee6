#include "Settings/Recording/OutputSettingsLogic.h"

#include "Support/DisplayPath.h"

#include <algorithm>
#include <array>

namespace OutputSettingsLogic {

namespace {

enum class Test { contains, startsWith };

struct SourceRule {
    Test test;
    std::string_view text;
    std::string_view label;
};

// First match wins: the "contains" rules before the location prefixes.
constexpr std::array<SourceRule, 11> sourceRules {{
    // The desktop app's copies: $XDG_CONFIG_HOME/Claude/claude-code, or the other platform's
    // "Library/Application Support/Claude/claude-code".
    {Test::contains, "/Claude/claude-code/", "Claude Desktop"},
    {Test::contains, "/.nvm/", "nvm"},
    {Test::contains, "/.volta/", "Volta"},
    {Test::contains, "/.bun/", "Bun"},
    {Test::startsWith, "/opt/homebrew/", "Homebrew"},
    {Test::startsWith, "/home/linuxbrew/.linuxbrew/", "Homebrew"},
    {Test::startsWith, "/opt/local/", "MacPorts"},
    {Test::contains, "/.npm-global/", "npm"},
    {Test::contains, "/.claude/local/", "Claude"},
    {Test::contains, "/.local/bin/", "Local"},
    {Test::startsWith, "/usr/local/bin/", "usr/local"},
}};

std::vector<std::string_view> split(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

}  // namespace

std::string displayPath(const std::filesystem::path& location, const std::filesystem::path& home)
{
    return ::displayPath(location, home);
}

std::string binarySourceLabel(std::string_view path)
{
    for (const SourceRule& rule : sourceRules) {
        const bool matches = rule.test == Test::contains ? path.find(rule.text) != std::string_view::npos
                                                         : path.starts_with(rule.text);
        if (matches) {
            return std::string(rule.label);
        }
    }
    return std::filesystem::path(path).parent_path().filename().string();
}

std::string shortBinaryLabel(std::string_view path, const std::filesystem::path& home)
{
    const std::string shown = displayPath(std::filesystem::path(path), home);
    const std::vector<std::string_view> pieces = split(shown);
    if (pieces.size() <= 5) {
        return shown;
    }
    const std::size_t n = pieces.size();
    return std::string(pieces[0]) + "/" + std::string(pieces[1]) + "/\xE2\x80\xA6/" + std::string(pieces[n - 2]) + "/" +
        std::string(pieces[n - 1]);
}

std::vector<std::string> mergePickerOptions(const std::vector<std::string>& available, const std::string& selected)
{
    if (selected.empty() || std::ranges::find(available, selected) != available.end()) {
        return available;
    }
    std::vector<std::string> merged {selected};
    merged.insert(merged.end(), available.begin(), available.end());
    return merged;
}

}  // namespace OutputSettingsLogic
