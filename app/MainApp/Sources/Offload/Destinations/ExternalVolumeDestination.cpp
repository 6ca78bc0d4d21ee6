#include "Offload/Destinations/ExternalVolumeDestination.h"

#include "Audio/Store/OffloadTransfer.h"
#include "Storage/DirectorySize.h"
#include "Support/FileDescriptor.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t blockSize = 65536;

struct Mount {
    std::string root;        // the folder of the filesystem that is mounted here
    fs::path mountPoint;
    std::string source;
};

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto octal = text.substr(i + 1, 3);
            if (octal.size() == 3 && std::ranges::all_of(octal, [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(std::stoi(std::string(octal), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<Mount> readMounts(const fs::path& mountInfo)
{
    std::vector<Mount> mounts;
    std::ifstream in(mountInfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options, field;
        if (!(fields >> id >> parent >> device >> root >> point >> options)) continue;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        mounts.push_back({unescape(root), fs::path(unescape(point)), unescape(source)});
    }
    return mounts;
}

bool isWithin(const fs::path& path, const fs::path& folder)
{
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing "/"
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The device a by-uuid link names, as the mount table writes sources ("/dev/sdb1").
std::optional<std::string> deviceOfUUID(const fs::path& byUUID, const std::string& uuid)
{
    std::error_code error;
    const auto link = byUUID / uuid;
    auto target = fs::read_symlink(link, error);
    if (error) return std::nullopt;
    if (target.is_relative()) target = byUUID / target;
    return target.lexically_normal().string();
}

std::optional<std::string> uuidOfDevice(const fs::path& byUUID, const std::string& source)
{
    std::error_code error;
    for (fs::directory_iterator it(byUUID, error), end; !error && it != end; it.increment(error)) {
        if (auto device = deviceOfUUID(byUUID, it->path().filename().string()); device && *device == source) {
            return it->path().filename().string();
        }
    }
    return std::nullopt;
}

DestinationError systemError(int errnum, const std::string& what)
{
    return DestinationError::system(errnum, what + ": " + std::strerror(errnum));
}

DestinationError systemError(const std::error_code& error, const std::string& what)
{
    return DestinationError::system(error.value(), what + ": " + error.message());
}

// Copies `from` into the open `out` in 64 KiB blocks, checking `cancel` before each.
std::expected<void, DestinationError> copyInto(const fs::path& from, int out, const CancellationToken& cancel,
                                               const StorageDestination::ReceivedBytes& received = {})
{
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return std::unexpected(systemError(errno, "open"));
    std::vector<char> buffer(blockSize);
    for (std::uint64_t offset = 0;;) {
        if (cancel.isCancelled()) return std::unexpected(DestinationError::cancelled());
        const auto got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemError(errno, "read"));
        }
        if (got == 0) return {};
        for (ssize_t done = 0; done < got;) {
            const auto wrote = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(systemError(errno, "write"));
            }
            done += wrote;
        }
        if (received && !received(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), std::size_t(got)),
                                  offset)) {
            return std::unexpected(DestinationError::of(OffloadError::Kind::verificationFailed));
        }
        offset += std::uint64_t(got);
    }
}

std::expected<void, DestinationError> syncFolder(const fs::path& folder)
{
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(systemError(errno, "open folder"));
    if (::fsync(dir.get()) != 0) return std::unexpected(systemError(errno, "fsync folder"));
    return {};
}

// Puts `from` at `to` unless something is there already; never replaces.
std::expected<void, DestinationError> renameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(systemError(errno, "rename"));
    // Filesystems without the flag: a hard link fails on an existing name just the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return std::unexpected(systemError(errno, "link"));
    // No links either (FAT, exFAT): a checked rename.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) return std::unexpected(systemError(EEXIST, "rename"));
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(systemError(errno, "rename"));
    return {};
}

}  // namespace

std::expected<std::string, DestinationError> VolumeBookmark::make(const fs::path& folder, const Sources& sources)
{
    std::error_code error;
    auto path = fs::absolute(folder, error);
    if (error) return std::unexpected(systemError(error, "bookmark"));
    path = path.lexically_normal();
    nlohmann::json bookmark {{"path", path.string()}};
    std::error_code canonicalError;
    const auto real = fs::canonical(path, canonicalError);
    if (!canonicalError) {
        const auto mounts = readMounts(sources.mountInfo);
        const Mount* best = nullptr;
        for (const auto& mount : mounts) {
            if (isWithin(real, mount.mountPoint) &&
                (!best || mount.mountPoint.string().size() >= best->mountPoint.string().size())) {
                best = &mount;
            }
        }
        if (best) {
            if (auto uuid = uuidOfDevice(sources.devicesByUUID, best->source)) {
                const auto below = (fs::path(best->root) / real.lexically_relative(best->mountPoint)).lexically_normal();
                bookmark["volumeUUID"] = *uuid;
                bookmark["volumePath"] = below.string();
            }
        }
    }
    return bookmark.dump();
}

std::expected<std::optional<fs::path>, DestinationError> VolumeBookmark::resolve(std::string_view bytes,
                                                                                 const Sources& sources)
{
    nlohmann::json bookmark;
    try {
        bookmark = vocalbrook::parseJsonOrThrow(bytes);
        if (!bookmark.is_object() || !bookmark.at("path").is_string()) {
            return std::unexpected(DestinationError::library("bookmark: not a folder bookmark"));
        }
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(DestinationError::library(std::string("bookmark: ") + error.what()));
    }
    const auto uuid = bookmark.find("volumeUUID");
    if (uuid == bookmark.end() || !uuid->is_string()) return fs::path(bookmark.at("path").get<std::string>());
    const auto volumePath = bookmark.value("volumePath", std::string("/"));
    const auto device = deviceOfUUID(sources.devicesByUUID, uuid->get<std::string>());
    if (!device) return std::optional<fs::path> {};
    for (const auto& mount : readMounts(sources.mountInfo)) {
        if (mount.source != *device || !isWithin(fs::path(volumePath), fs::path(mount.root))) continue;
        const auto rel = fs::path(volumePath).lexically_relative(mount.root);
        return (mount.mountPoint / rel).lexically_normal();
    }
    return std::optional<fs::path> {};
}

ExternalVolumeDestination::ExternalVolumeDestination(std::string id, std::string displayName,
                                                     ExternalVolumeConfig config, VolumeBookmark::Sources sources)
    : m_id(std::move(id))
    , m_displayName(std::move(displayName))
    , m_config(std::move(config))
    , m_sources(std::move(sources))
{
}

DestinationCapabilities ExternalVolumeDestination::capabilities() const
{
    return DestinationCapabilities::of(DestinationType::externalVolume);
}

std::expected<fs::path, DestinationError> ExternalVolumeDestination::openFolder() const
{
    auto resolved = VolumeBookmark::resolve(m_config.bookmark, m_sources);
    if (!resolved) return std::unexpected(resolved.error());
    std::error_code error;
    if (!*resolved || !fs::exists(**resolved, error)) {
        return std::unexpected(DestinationError::of(OffloadError::Kind::destinationUnavailable));
    }
    return **resolved;
}

std::expected<void, DestinationError> ExternalVolumeDestination::upload(const fs::path& sealedFile,
                                                                        std::string_view key,
                                                                        const CancellationToken& cancel) const
{
    auto folder = openFolder();
    if (!folder) return std::unexpected(folder.error());
    const auto target = *folder / key;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(systemError(error, "create folder"));
    const auto temporary = *folder / (std::string(uploadFilePrefix) + newUpperUUID());
    auto result = [&]() -> std::expected<void, DestinationError> {
        FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out.valid()) return std::unexpected(systemError(errno, "create"));
        if (auto copied = copyInto(sealedFile, out.get(), cancel); !copied) return copied;
        // The move deletes the original once it has read this copy back, possibly from the page
        // cache: the bytes must be on the volume first.
        if (::fsync(out.get()) != 0) return std::unexpected(systemError(errno, "fsync"));
        if (cancel.isCancelled()) return std::unexpected(DestinationError::cancelled());
        if (auto renamed = renameNoReplace(temporary, target); !renamed) return renamed;
        return syncFolder(target.parent_path());
    }();
    fs::remove(temporary, error);
    return result;
}

std::expected<void, DestinationError> ExternalVolumeDestination::download(std::string_view key, const fs::path& to,
                                                                          const CancellationToken& cancel) const
{
    return downloadStreaming(key, to, {}, cancel);
}

std::expected<void, DestinationError> ExternalVolumeDestination::downloadStreaming(std::string_view key,
                                                                                   const fs::path& to,
                                                                                   const ReceivedBytes& received,
                                                                                   const CancellationToken& cancel) const
{
    auto folder = openFolder();
    if (!folder) return std::unexpected(folder.error());
    const auto source = *folder / key;
    std::error_code error;
    if (to.has_parent_path()) {
        fs::create_directories(to.parent_path(), error);
        if (error) return std::unexpected(systemError(error, "create folder"));
    }
    if (fs::exists(fs::symlink_status(to, error))) {
        fs::remove(to, error);
        if (error) return std::unexpected(systemError(error, "remove"));
    }
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) return std::unexpected(systemError(errno, "open"));
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.valid()) return std::unexpected(systemError(errno, "create"));
    return copyInto(source, out.get(), cancel, received);
}

std::expected<void, DestinationError> ExternalVolumeDestination::deleteObject(std::string_view key) const
{
    auto folder = openFolder();
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    fs::remove(*folder / key, error);
    if (error) return std::unexpected(systemError(error, "remove"));
    return {};
}

std::expected<std::optional<RemoteObject>, DestinationError> ExternalVolumeDestination::head(
    std::string_view key) const
{
    auto folder = openFolder();
    if (!folder) return std::unexpected(folder.error());
    struct stat info {};
    if (::stat((*folder / key).c_str(), &info) != 0) {
        if (errno == ENOENT) return std::optional<RemoteObject> {};
        return std::unexpected(systemError(errno, "stat"));
    }
    return RemoteObject {static_cast<std::int64_t>(info.st_size)};
}

std::optional<fs::path> ExternalVolumeDestination::localReadableURL(std::string_view key) const
{
    auto resolved = VolumeBookmark::resolve(m_config.bookmark, m_sources);
    if (!resolved || !*resolved) return std::nullopt;
    std::error_code error;
    const auto file = **resolved / key;
    if (!fs::exists(file, error)) return std::nullopt;
    return file;
}

std::optional<fs::path> ExternalVolumeDestination::playbackScopeURL() const
{
    auto resolved = VolumeBookmark::resolve(m_config.bookmark, m_sources);
    if (!resolved || !*resolved) return std::nullopt;
    return **resolved;
}

bool ExternalVolumeDestination::isConnected() const
{
    std::error_code error;
    auto resolved = VolumeBookmark::resolve(m_config.bookmark, m_sources);
    return resolved && *resolved && fs::exists(**resolved, error);
}

std::expected<std::int64_t, DestinationError> ExternalVolumeDestination::measureUsage() const
{
    auto folder = openFolder();
    if (!folder) return std::unexpected(folder.error());
    auto bytes = DirectorySize::bytes(*folder);
    if (!bytes) return std::unexpected(DestinationError::of(OffloadError::Kind::destinationUnavailable));
    return *bytes;
}

ConnectionProbe ExternalVolumeDestination::testConnection() const
{
    auto resolved = VolumeBookmark::resolve(m_config.bookmark, m_sources);
    if (!resolved) return ConnectionProbe::failed("Couldn't reach the destination. Try again.");
    std::error_code error;
    if (!*resolved || !fs::exists(**resolved, error)) return ConnectionProbe::failed("The volume is not connected.");
    const auto probe = **resolved / (std::string(probeFilePrefix) + newUpperUUID());
    const auto written = [&]() -> bool {
        static constexpr std::uint8_t ok[] = {'o', 'k'};
        if (!OffloadLocalWrite::write(ok, probe)) return false;
        std::ifstream in(probe, std::ios::binary);
        const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (back != "ok") return false;
        std::error_code removeError;
        return fs::remove(probe, removeError) && !removeError;
    }();
    ConnectionProbe result;
    if (!written) {
        result = ConnectionProbe::failed("Couldn't write and read a test file in this folder. Try again.");
    } else {
        result = {true, true, true, std::nullopt, std::nullopt};
        if (auto usage = measureUsage()) result.usedBytes = *usage;
    }
    fs::remove(probe, error);
    fs::remove(fs::path(probe.string() + ".partial"), error);
    return result;
}
