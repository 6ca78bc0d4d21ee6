#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/PublicModelSets.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vocalbrook {

// Turns the downloaded files of a public model set into the compiled model folders the engines
// load, and guards them: the SHA-256 of every downloaded file is recorded when it first arrives
// and checked before every load; a file that no longer matches is a corrupted cache. The folders
// are built beside the repository folder's content and moved in only when all are complete, and
// the record of what they were built from is written last, so a half-assembled set is rebuilt,
// never loaded.
class ModelAssembly {
public:
    ModelAssembly() = delete;

    static constexpr std::string_view sourcesFolderName = "sources";
    static constexpr std::string_view digestsFileName = "digests.json";  // inside the sources folder
    static constexpr std::string_view stampFileName = ".assembly.json";  // what the folders were built from
    // Inside the sources folder: size, modification time and inode of each file when its digest
    // was last computed, so an unchanged file is not read again.
    static constexpr std::string_view checksFileName = "checks.json";

    // Relative path below the repository folder → lowercase hex SHA-256.
    using Digests = std::map<std::string, std::string>;

    static std::filesystem::path sourceFile(const std::filesystem::path& repositoryFolder, const PublicSource& source,
                                            std::string_view path);
    // Relative to the repository folder, as digests name it.
    static std::string sourceKey(const PublicSource& source, std::string_view path);

    // The folder and file names an assembly writes.
    static std::vector<std::string> outputNames(const PublicModelSet& set);

    // Records the digest of every source file that has none yet.
    static std::expected<void, DownloadError> recordDigests(const std::filesystem::path& repositoryFolder,
                                                            const PublicModelSet& set);
    // Every source file against its record; a missing, unrecorded or changed file is
    // invalidModelLayout, which makes the loader purge and download again. A file whose size,
    // modification time and inode are those it had when last hashed is not read again.
    static std::expected<Digests, DownloadError> verifyDigests(const std::filesystem::path& repositoryFolder,
                                                               const PublicModelSet& set);
    // True when the outputs are present and were built from exactly these digests.
    static bool isAssembled(const std::filesystem::path& repositoryFolder, const PublicModelSet& set,
                            const Digests& digests);
    static std::expected<void, DownloadError> assemble(const std::filesystem::path& repositoryFolder,
                                                       const PublicModelSet& set, const Digests& digests);
    // Verifies, then assembles unless the outputs already match the digests.
    static std::expected<void, DownloadError> ensureAssembled(const std::filesystem::path& repositoryFolder,
                                                              const PublicModelSet& set);

    static std::expected<std::string, DownloadError> sha256(const std::filesystem::path& file);
    // How many files sha256 has read in this process.
    static std::uint64_t hashedFileCount() noexcept;
};

}  // namespace vocalbrook
