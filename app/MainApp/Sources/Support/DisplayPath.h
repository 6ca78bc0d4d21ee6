#pragma once

#include <filesystem>
#include <string>

// A location as shown to the user: "~" for the home folder itself, "~/" and the rest for a
// path inside it, else the full path.
std::string displayPath(const std::filesystem::path& path, const std::filesystem::path& home);
