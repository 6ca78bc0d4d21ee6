#pragma once

#include <filesystem>
#include <optional>

// Removes the speech package's legacy caption model folders from its model cache.
namespace LegacyCaptionModelCleanup {

// "Vocalbrook" in the user's application-support folder; none when there is none.
std::optional<std::filesystem::path> rootDirectory();
// The number of legacy folders removed (0 … 3); then Models and the root go if left empty.
int sweep(const std::optional<std::filesystem::path>& root);

}  // namespace LegacyCaptionModelCleanup

// Removes model releases this application no longer uses.
namespace RetiredModelCleanup {

// The number of retired folders removed (0 … 8). Staging folders under the pinned root that no
// running install holds go as well, uncounted.
int sweep(const std::filesystem::path& pinnedRoot, const std::filesystem::path& dataRoot);

}  // namespace RetiredModelCleanup
