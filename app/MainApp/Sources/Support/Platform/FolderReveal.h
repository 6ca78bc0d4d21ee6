#pragma once

#include <filesystem>
#include <vector>

// Opens a file manager window: the file manager's own D-Bus interface when one answers, else
// the folder opened with the desktop's default handler.
namespace FolderReveal {

// A window that selects `folder` itself.
void show(const std::filesystem::path& folder);
// A window with `items` selected; without a file manager interface, the first one's folder.
void showItems(const std::vector<std::filesystem::path>& items);

}  // namespace FolderReveal
