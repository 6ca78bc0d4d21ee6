#include "QuenvalePackage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace vocalbrook {

namespace {

QuenvaleError fileError(std::string_view operation, const fs::path& path, const std::error_code& error)
{
    return QuenvaleError::fileSystemFailed("Could not " + std::string(operation) + " " + path.string() + ": " +
                                           error.message());
}

bool isInside(const fs::path& path, const fs::path& root)
{
    auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end();
}

}  // namespace

std::expected<QuenvalePackage, QuenvaleError> QuenvalePackage::prepare(const fs::path& package)
{
    std::error_code error;
    const fs::path source = fs::canonical(package, error);
    if (error) return std::unexpected(fileError("resolve", package, error));

    bool hasLink = false;
    fs::recursive_directory_iterator walk(source, fs::directory_options::none, error);
    if (error) return QuenvalePackage{source, std::nullopt};
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) return std::unexpected(fileError("read", source, error));
        const bool link = walk->is_symlink(error);
        if (error) return std::unexpected(fileError("read", walk->path(), error));
        if (link) {
            hasLink = true;
            break;
        }
    }
    if (error) return std::unexpected(fileError("read", source, error));
    if (!hasLink) return QuenvalePackage{source, std::nullopt};

    // A private folder (0700, unguessable name), not one anyone could have made in advance.
    std::string pattern = (fs::temp_directory_path(error) / "quenvale-XXXXXX").string();
    if (error) return std::unexpected(fileError("find the temporary folder for", package, error));
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(fileError("create", pattern, std::error_code(errno, std::generic_category())));
    }
    const fs::path temporary(pattern);
    const fs::path destination = temporary / package.filename();
    if (auto copied = copyResolvingLinks(source, destination, {}, source); !copied) {
        fs::remove_all(temporary, error);
        return std::unexpected(copied.error());
    }
    return QuenvalePackage{destination, temporary};
}

std::expected<void, QuenvaleError> QuenvalePackage::copyResolvingLinks(const fs::path& source, const fs::path& destination,
                                                                       const std::set<fs::path>& ancestors,
                                                                       const fs::path& root)
{
    std::error_code error;
    const fs::path resolved = fs::canonical(source, error);
    if (error) return std::unexpected(fileError("resolve", source, error));
    if (!isInside(resolved, root)) {
        return std::unexpected(QuenvaleError::invalidModel("Package contains a link outside the package"));
    }
    const fs::file_status status = fs::status(resolved, error);
    if (error) return std::unexpected(fileError("read", resolved, error));
    if (fs::is_directory(status)) {
        if (ancestors.contains(resolved)) {
            return std::unexpected(QuenvaleError::invalidModel("Package contains a symbolic-link cycle"));
        }
        if (!fs::create_directory(destination, error) || error) {
            return std::unexpected(fileError("create", destination, error ? error : std::make_error_code(std::errc::file_exists)));
        }
        std::set<fs::path> below = ancestors;
        below.insert(resolved);
        fs::directory_iterator entries(resolved, error);
        if (error) return std::unexpected(fileError("list", resolved, error));
        for (; entries != fs::directory_iterator(); entries.increment(error)) {
            if (error) return std::unexpected(fileError("list", resolved, error));
            const fs::path name = entries->path().filename();
            if (auto copied = copyResolvingLinks(resolved / name, destination / name, below, root); !copied) {
                return copied;
            }
        }
        if (error) return std::unexpected(fileError("list", resolved, error));
        return {};
    }
    // Devices, pipes and sockets are no model files; reading one could block or never end.
    if (!fs::is_regular_file(status)) {
        return std::unexpected(QuenvaleError::invalidModel("Package contains an entry that is not a regular file"));
    }
    fs::copy_file(resolved, destination, error);
    if (error) return std::unexpected(fileError("copy", resolved, error));
    return {};
}

void QuenvalePackage::cleanup() noexcept
{
    if (!temporaryDirectory) return;
    std::error_code ignored;
    fs::remove_all(*temporaryDirectory, ignored);
    temporaryDirectory.reset();
}

}  // namespace vocalbrook
