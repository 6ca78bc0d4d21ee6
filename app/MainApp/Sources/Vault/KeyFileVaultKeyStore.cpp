#include "Vault/KeyFileVaultKeyStore.h"

#include "Support/FileDescriptor.h"

#include "Vault/OwnerOnlyFile.h"
#include "Vault/VaultLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace {


std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

}  // namespace

KeyFileVaultKeyStore::KeyFileVaultKeyStore(fs::path url, bool createsMissingKey, Purpose purpose)
    : m_url(std::move(url))
    , m_createsMissingKey(createsMissingKey)
    , m_purpose(purpose)
{
}

std::expected<std::optional<VaultRootKey>, VaultKeyStoreFailure> KeyFileVaultKeyStore::load() const
{
    FileDescriptor file(::open(m_url.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0 && errno != ENOENT) {
        return std::unexpected(VaultKeyStoreFailure::unreadableStore(std::strerror(errno)));
    }
    if (file.get() < 0) {
        if (m_createsMissingKey) {
            const VaultRootKey key = VaultRootKey::generate();
            if (auto saved = save(key); !saved) {
                return std::unexpected(saved.error());
            }
            if (m_purpose == Purpose::developer) {
                qCInfo(vaultLog, "created a development vault key");
            } else {
                qCInfo(vaultLog, "created the vault key in custody");
            }
            return std::optional(key);
        }
        if (m_purpose == Purpose::developer) {
            qCCritical(vaultLog, "no vault key at the path %s names; set %s=1 to create one",
                       DeveloperVaultKeyStore::pathVariable, DeveloperVaultKeyStore::createVariable);
        } else {
            qCCritical(vaultLog, "no vault key in custody, and this launch may not create one");
        }
        return std::optional<VaultRootKey>{};
    }

    // One byte more than a key tells a long file apart; the length comes from fstat.
    SecretBytes<VaultRootKey::byteCount + 1> buffer;
    std::size_t length = 0;
    while (length < buffer.bytes().size()) {
        const ssize_t n = ::read(file.get(), buffer.mutableBytes().data() + length, buffer.bytes().size() - length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(VaultKeyStoreFailure::unreadableStore(std::strerror(errno)));
        }
        if (n == 0) {
            break;
        }
        length += std::size_t(n);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return std::unexpected(VaultKeyStoreFailure::unreadableStore(std::strerror(errno)));
    }
    // A key file anyone else can read, or that someone else planted, is not trusted.
    if (info.st_uid != ::geteuid()) {
        return std::unexpected(
            VaultKeyStoreFailure::unreadableStore("the key file " + m_url.string() + " belongs to another user"));
    }
    if ((info.st_mode & 07777) != 0600) {
        return std::unexpected(VaultKeyStoreFailure::unreadableStore(
            "the key file " + m_url.string() + " has mode " + modeText(info.st_mode) + "; it must be 0600"));
    }
    if (!S_ISREG(info.st_mode) || std::uint64_t(info.st_size) != VaultRootKey::byteCount
        || length != VaultRootKey::byteCount) {
        return std::unexpected(VaultKeyStoreFailure::malformedKey(std::size_t(info.st_size)));
    }
    return VaultRootKey::fromRawBytes(buffer.bytes().first(VaultRootKey::byteCount));
}

std::expected<void, VaultKeyStoreFailure> KeyFileVaultKeyStore::save(const VaultRootKey& key) const
{
    if (m_url.has_parent_path()) {
        if (auto folder = ensurePrivateFolder(m_url.parent_path()); !folder) {
            return std::unexpected(VaultKeyStoreFailure::unreadableStore(folder.error().userMessage()));
        }
    }
    const auto bytes = key.rawBytes();
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = writeFileAtomically(m_url, view, {.mode = 0600, .beforeRename = {}}); !written) {
        return std::unexpected(VaultKeyStoreFailure::unreadableStore(written.error().userMessage()));
    }
    if (auto restricted = restrictToOwner(m_url); !restricted) {
        return std::unexpected(VaultKeyStoreFailure::unreadableStore(restricted.error().userMessage()));
    }
    return {};
}

namespace DeveloperVaultKeyStore {

std::optional<KeyFileVaultKeyStore> make(const Environment& environment)
{
    const auto path = environment.find(pathVariable);
    if (path == environment.end() || !path->second.starts_with('/')) {
        return std::nullopt;
    }
    const auto create = environment.find(createVariable);
    const bool createsMissingKey = create != environment.end() && create->second == "1";
    return KeyFileVaultKeyStore(path->second, createsMissingKey, KeyFileVaultKeyStore::Purpose::developer);
}

}  // namespace DeveloperVaultKeyStore
