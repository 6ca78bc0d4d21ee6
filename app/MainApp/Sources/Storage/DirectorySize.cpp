#include "Storage/DirectorySize.h"

#include <fts.h>
#include <sys/stat.h>

#include <memory>

namespace DirectorySize {

namespace {

struct FtsClose {
    void operator()(FTS* fts) const noexcept { ::fts_close(fts); }
};
using FtsHandle = std::unique_ptr<FTS, FtsClose>;

}  // namespace

std::optional<std::int64_t> bytes(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return 0;  // nothing there: nothing used
    }
    if (!S_ISDIR(info.st_mode)) {
        return S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_blocks) * 512 : 0;
    }
    std::string path = folder.string();
    char* roots[] = {path.data(), nullptr};
    // Physical walk: links are counted as themselves, never followed; fts gives each entry's
    // lstat in the same pass, as du does.
    FtsHandle fts {::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr)};
    if (!fts) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    while (FTSENT* entry = ::fts_read(fts.get())) {
        switch (entry->fts_info) {
        case FTS_DNR:
            if (entry->fts_level == FTS_ROOTLEVEL) {
                return std::nullopt;  // the folder itself cannot be listed
            }
            break;
        case FTS_F:
            total += static_cast<std::int64_t>(entry->fts_statp->st_blocks) * 512;
            break;
        case FTS_ERR:
            if (entry->fts_level == FTS_ROOTLEVEL) {
                return std::nullopt;
            }
            break;
        default:
            break;
        }
    }
    return total;
}

std::int64_t bytes(const std::vector<std::filesystem::path>& files)
{
    std::int64_t total = 0;
    for (const auto& file : files) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0) {
            total += static_cast<std::int64_t>(info.st_blocks) * 512;
        }
    }
    return total;
}

}  // namespace DirectorySize
