#include "Capture/CaptureSessionLease.h"

#include "Capture/CaptureSessionManifest.h"

#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The leases of running and just-finished recordings, from begin() until release(). The
// recorder and the storing of its recording meet only through this process-wide table.
struct HeldLeases {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<CaptureSessionLease>> byFolder;
};

HeldLeases& heldLeases()
{
    static HeldLeases registry;
    return registry;
}

std::set<std::string> entryNames(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.insert(it->path().filename().string());
    }
    if (error) return {};
    return names;
}

std::string upperCaseUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

std::filesystem::path standardizedFolder(const std::filesystem::path& folder)
{
    std::filesystem::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

CaptureSessionLease::~CaptureSessionLease()
{
    if (m_descriptor >= 0) {
        (void)::flock(m_descriptor, LOCK_UN);
        (void)::close(m_descriptor);
    }
}

std::unique_ptr<CaptureSessionLease> CaptureSessionLease::claim(const std::filesystem::path& directory)
{
    const std::filesystem::path lockFile = directory / lockFileName;
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        (void)::close(fd);
        return nullptr;
    }
    return std::make_unique<CaptureSessionLease>(Token{}, directory, fd);
}

std::expected<std::shared_ptr<CaptureSessionLease>, CaptureFileError> CaptureSessionLease::begin(
    const std::filesystem::path& captureDir)
{
    const std::filesystem::path folder = captureDir / upperCaseUuid();
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return std::unexpected(CaptureFileError{CaptureFileError::Kind::createFolder, errno, folder});
    }
    std::shared_ptr<CaptureSessionLease> lease = claim(folder);
    if (!lease) return std::unexpected(CaptureFileError{CaptureFileError::Kind::lockFolder, 0, folder});

    auto& registry = heldLeases();
    std::lock_guard guard(registry.lock);
    registry.byFolder[standardizedFolder(folder).string()] = lease;
    return lease;
}

void CaptureSessionLease::release(const std::filesystem::path& file, const CaptureSessionLease* held)
{
    const std::filesystem::path folder = standardizedFolder(file.parent_path());
    std::shared_ptr<CaptureSessionLease> lease;
    {
        auto& registry = heldLeases();
        std::lock_guard guard(registry.lock);
        const auto found = registry.byFolder.find(folder.string());
        if (found != registry.byFolder.end()) {
            lease = std::move(found->second);
            registry.byFolder.erase(found);
        }
    }
    const CaptureSessionLease* owner = lease.get();
    if (!owner && held && standardizedFolder(held->directory()) == folder) owner = held;
    if (!owner) return;  // nobody here holds the folder: it is not ours to change

    const std::filesystem::path leaseFolder = owner->directory();
    std::error_code ignored;
    if (entryNames(leaseFolder) == std::set<std::string>{lockFileName, CaptureSessionManifest::fileName}) {
        std::filesystem::remove(leaseFolder / CaptureSessionManifest::fileName, ignored);
    }
    if (entryNames(leaseFolder) == std::set<std::string>{lockFileName}) {
        std::filesystem::remove(leaseFolder / lockFileName, ignored);
        std::filesystem::remove(leaseFolder, ignored);
    }
    lease.reset();
}

std::vector<CaptureSessionLease::Available> CaptureSessionLease::availableDirectories(
    const std::filesystem::path& captureDir)
{
    std::vector<Available> result;
    result.push_back({captureDir, nullptr});

    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(captureDir, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with('.')) continue;
        entries.push_back(it->path());
    }
    if (error) entries.clear();

    for (const auto& entry : entries) {
        std::error_code statusError;
        // A symbolic link is not a session folder, whatever it points to.
        const auto status = std::filesystem::symlink_status(entry, statusError);
        if (statusError || !std::filesystem::is_directory(status)) continue;
        if (auto lease = claim(entry)) result.push_back({entry, std::move(lease)});
    }
    return result;
}

bool CaptureSessionLease::isHeld(const std::filesystem::path& directory)
{
    auto& registry = heldLeases();
    std::lock_guard guard(registry.lock);
    return registry.byFolder.contains(standardizedFolder(directory).string());
}
