#pragma once

#include <sys/stat.h>

#include <filesystem>

// The permission bits of a file or folder; 0 when it cannot be read.
inline mode_t permissionBits(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Sets the process umask for a scope. Products must not depend on it: tests run with a
// permissive one to prove files and folders are owner-only from their creation.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_previous); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t m_previous;
};
