#include "Vault/OwnerOnlyFile.h"

#include <sys/stat.h>

#include <cerrno>

std::expected<void, FileSystemError> restrictToOwner(const std::filesystem::path& file)
{
    if (::chmod(file.c_str(), 0600) != 0) {
        return std::unexpected(FileSystemError{FileSystemError::Kind::setMode, errno, file});
    }
    return {};
}
