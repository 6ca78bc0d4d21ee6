#pragma once

#include <filesystem>

// Opens a file manager window that selects `folder`: the file manager's own D-Bus interface
// when one answers, else the folder opened with the desktop's default handler.
namespace FolderReveal {

void show(const std::filesystem::path& folder);

}  // namespace FolderReveal
