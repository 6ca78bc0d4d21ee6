#include "Support/Database/DatabaseFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbfiles {

void createOwnerOnlyIfMissing(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
}

void restrictToOwner(const std::filesystem::path& path)
{
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::filesystem::path file = path.string() + suffix;
        (void)::chmod(file.c_str(), 0600);
    }
}

}  // namespace dbfiles
