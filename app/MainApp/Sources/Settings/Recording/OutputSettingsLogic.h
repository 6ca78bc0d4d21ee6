#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Short labels for paths and tool locations, and a model picker that keeps its current value.
// Pure text functions; every test is exact and case-sensitive.
namespace OutputSettingsLogic {

// "~" for home itself, "~/…" inside it, else the path unchanged.
std::string displayPath(const std::filesystem::path& location, const std::filesystem::path& home);
// Where a command-line tool was installed: "nvm", "Homebrew", … or the folder holding it.
std::string binarySourceLabel(std::string_view path);
// The display path, or its first two and last two pieces around "…" when it has more than five.
std::string shortBinaryLabel(std::string_view path, const std::filesystem::path& home);
// The fetched list, with a current value it lacks put first.
std::vector<std::string> mergePickerOptions(const std::vector<std::string>& available, const std::string& selected);

}  // namespace OutputSettingsLogic
