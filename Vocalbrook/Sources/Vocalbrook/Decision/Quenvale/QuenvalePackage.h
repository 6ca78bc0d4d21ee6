#pragma once

#include "QuenvaleTypes.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <set>

namespace vocalbrook {

// A model package ready to compile. A package holding symbolic links is copied first into a
// private temporary folder with every link replaced by what it points to; the value then owns
// that folder until cleanup().
struct QuenvalePackage {
    std::filesystem::path url;
    std::optional<std::filesystem::path> temporaryDirectory;

    static std::expected<QuenvalePackage, QuenvaleError> prepare(const std::filesystem::path& package);
    void cleanup() noexcept;

private:
    // `root` is the resolved package: a link leading out of it is refused, so a package cannot
    // pull files from elsewhere on the disk into the compiled model.
    static std::expected<void, QuenvaleError> copyResolvingLinks(const std::filesystem::path& source,
                                                                 const std::filesystem::path& destination,
                                                                 const std::set<std::filesystem::path>& ancestors,
                                                                 const std::filesystem::path& root);
};

}  // namespace vocalbrook
