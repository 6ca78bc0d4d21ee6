#include "Offload/Destinations/OffloadDestinationStore.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Settings/Store/KeychainHelper.h"

#include <QUuid>

#include <sstream>

namespace {

constexpr std::string_view keyringService = "com.tallyhollow";
constexpr std::string_view separator = " \u00B7 ";

DestinationError databaseError(const MeetingsDatabaseError& error)
{
    std::ostringstream text;
    text << "database: " << error;
    return DestinationError::library(text.str());
}

jsonenc::Timestamp now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::string newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

OffloadDestinationStore::Secrets OffloadDestinationStore::Secrets::keyring()
{
    return {
        [](const std::string& account) { return KeychainHelper::read(account, keyringService); },
        [](const std::string& account, const std::string& secret) {
            return KeychainHelper::save(account, secret, keyringService).has_value();
        },
        [](const std::string& account) { (void)KeychainHelper::remove(account, keyringService); },
    };
}

OffloadDestinationStore::OffloadDestinationStore(MeetingsDatabase& db, Secrets secrets, DestinationTransport transport,
                                                 VolumeBookmark::Sources volumes)
    : m_db(&db)
    , m_secrets(std::move(secrets))
    , m_transport(std::move(transport))
    , m_volumes(std::move(volumes))
{
}

OffloadDestinationStore::OffloadDestinationStore(std::shared_ptr<MeetingsDatabase> db, Secrets secrets,
                                                 DestinationTransport transport, VolumeBookmark::Sources volumes)
    : m_owner(std::move(db))
    , m_db(m_owner.get())
    , m_secrets(std::move(secrets))
    , m_transport(std::move(transport))
    , m_volumes(std::move(volumes))
{
}

std::string OffloadDestinationStore::secretAccount(std::string_view id)
{
    return "offload.secret." + std::string(id);
}

std::expected<std::optional<OffloadDestinationRow>, DestinationError> OffloadDestinationStore::row(
    std::string_view id) const
{
    auto row = m_db->offloadDestination(id);
    if (!row) return std::unexpected(databaseError(row.error()));
    return std::move(*row);
}

std::expected<DestinationPtr, DestinationError> OffloadDestinationStore::destination(std::string_view id) const
{
    auto found = row(id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return DestinationPtr {};
    return destinationFrom(**found);
}

std::expected<DestinationPtr, DestinationError> OffloadDestinationStore::destinationFrom(
    const OffloadDestinationRow& row) const
{
    const auto type = destinationTypeFromRaw(row.type);
    if (!type) return DestinationPtr {};
    switch (*type) {
    case DestinationType::externalVolume: {
        auto config = decodeExternalVolumeConfig(row.configJSON);
        if (!config) return std::unexpected(config.error());
        return std::make_shared<const ExternalVolumeDestination>(row.id, row.displayName, std::move(*config),
                                                                 m_volumes);
    }
    case DestinationType::s3: {
        auto config = decodeS3Config(row.configJSON);
        if (!config) return std::unexpected(config.error());
        auto secret = m_secrets.read(secretAccount(row.id));
        if (!secret) return DestinationPtr {};
        return std::make_shared<const S3Destination>(row.id, row.displayName, std::move(*config), std::move(*secret),
                                                     m_transport);
    }
    case DestinationType::sftp: {
        auto config = decodeSFTPConfig(row.configJSON);
        if (!config) return std::unexpected(config.error());
        auto secret = m_secrets.read(secretAccount(row.id));
        return std::make_shared<const SFTPDestination>(row.id, row.displayName, std::move(*config),
                                                       secret.value_or(std::string {}), m_sftpSessions);
    }
    }
    return DestinationPtr {};
}

std::optional<OffloadDestinationStore::Summary> OffloadDestinationStore::summaryOf(const OffloadDestinationRow& row)
{
    const auto type = destinationTypeFromRaw(row.type);
    if (!type) return std::nullopt;
    Summary summary {row.id, *type, row.displayName, {}, DestinationCapabilities::of(*type)};
    const std::string sep(separator);
    switch (*type) {
    case DestinationType::s3: {
        auto config = decodeS3Config(row.configJSON);
        summary.subtitle = "S3" + sep + (config ? config->endpoint + "/" + config->bucket : "Unavailable/");
        break;
    }
    case DestinationType::sftp: {
        auto config = decodeSFTPConfig(row.configJSON);
        summary.subtitle = "SFTP" + sep + (config ? config->username + "@" + config->host : "@Unavailable");
        break;
    }
    case DestinationType::externalVolume: {
        auto config = decodeExternalVolumeConfig(row.configJSON);
        summary.subtitle = "External volume" + sep + (config ? config->displayPath : "Unavailable");
        break;
    }
    }
    return summary;
}

std::expected<std::vector<OffloadDestinationStore::Summary>, DestinationError> OffloadDestinationStore::summaries()
    const
{
    auto rows = m_db->offloadDestinations();
    if (!rows) return std::unexpected(databaseError(rows.error()));
    std::vector<Summary> result;
    for (const auto& row : *rows) {
        if (auto summary = summaryOf(row)) result.push_back(std::move(*summary));
    }
    return result;
}

std::expected<std::optional<OffloadDestinationStore::Summary>, DestinationError> OffloadDestinationStore::summary(
    std::string_view id) const
{
    auto found = row(id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    return summaryOf(**found);
}

std::expected<void, DestinationError> OffloadDestinationStore::persist(const OffloadDestinationRow& row,
                                                                       const std::optional<std::string>& secret) const
{
    const auto account = secretAccount(row.id);
    std::optional<std::string> previous;
    if (secret) {
        previous = m_secrets.read(account);
        if (!m_secrets.save(account, *secret)) {
            return std::unexpected(DestinationError::of(OffloadError::Kind::credentialsUnavailable));
        }
    }
    auto written = m_db->upsertOffloadDestination(row);
    if (!written) {
        if (secret) {
            // Leave the keyring as it was before the call.
            if (previous) {
                (void)m_secrets.save(account, *previous);
            } else {
                m_secrets.remove(account);
            }
        }
        return std::unexpected(databaseError(written.error()));
    }
    return {};
}

std::expected<std::string, DestinationError> OffloadDestinationStore::addExternalVolume(
    const std::string& displayName, const std::string& bookmark, const std::string& displayPath) const
{
    const auto id = newID();
    const auto at = now();
    OffloadDestinationRow row {id, "external", displayName, encodeConfig(ExternalVolumeConfig {bookmark, displayPath}),
                               at, at};
    if (auto written = m_db->upsertOffloadDestination(row); !written) {
        return std::unexpected(databaseError(written.error()));
    }
    return id;
}

std::expected<std::string, DestinationError> OffloadDestinationStore::addS3(const std::string& displayName,
                                                                            const S3Config& config,
                                                                            const std::string& secret) const
{
    const auto id = newID();
    const auto at = now();
    OffloadDestinationRow row {id, "s3", displayName.empty() ? config.bucket : displayName, encodeConfig(config), at,
                               at};
    if (auto persisted = persist(row, secret); !persisted) return std::unexpected(persisted.error());
    return id;
}

std::expected<std::string, DestinationError> OffloadDestinationStore::addSFTP(const std::string& displayName,
                                                                              const SFTPConfig& config,
                                                                              const std::string& secret) const
{
    const auto id = newID();
    const auto at = now();
    OffloadDestinationRow row {id, "sftp", displayName, encodeConfig(config), at, at};
    if (auto persisted = persist(row, secret); !persisted) return std::unexpected(persisted.error());
    return id;
}

std::expected<void, DestinationError> OffloadDestinationStore::updateExternalVolume(
    const std::string& id, const std::string& displayName, const std::string& bookmark,
    const std::string& displayPath) const
{
    auto stored = row(id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return {};
    OffloadDestinationRow updated {id,
                                   (*stored)->type,
                                   displayName,
                                   encodeConfig(ExternalVolumeConfig {bookmark, displayPath}),
                                   (*stored)->createdAt,
                                   now()};
    if (auto written = m_db->upsertOffloadDestination(updated); !written) {
        return std::unexpected(databaseError(written.error()));
    }
    return {};
}

std::expected<void, DestinationError> OffloadDestinationStore::updateS3(const std::string& id,
                                                                        const std::string& displayName,
                                                                        const S3Config& config,
                                                                        const std::optional<std::string>& secret) const
{
    auto stored = row(id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return {};
    OffloadDestinationRow updated {id, (*stored)->type, displayName.empty() ? config.bucket : displayName,
                                   encodeConfig(config), (*stored)->createdAt, now()};
    return persist(updated, secret);
}

std::expected<void, DestinationError> OffloadDestinationStore::updateSFTP(
    const std::string& id, const std::string& displayName, const SFTPConfig& config,
    const std::optional<std::string>& secret) const
{
    auto stored = row(id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return {};
    OffloadDestinationRow updated {id, (*stored)->type, displayName, encodeConfig(config), (*stored)->createdAt,
                                   now()};
    auto persisted = persist(updated, secret);
    m_sftpSessions->forget(id);
    return persisted;
}

namespace {

template <class Config, class Decode>
std::expected<std::optional<OffloadDestinationStore::Named<Config>>, DestinationError> namedConfig(
    std::expected<std::optional<OffloadDestinationRow>, DestinationError> stored, std::string_view type,
    Decode decode)
{
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || (*stored)->type != type) return std::nullopt;
    auto config = decode((*stored)->configJSON);
    if (!config) return std::unexpected(config.error());
    return OffloadDestinationStore::Named<Config> {(*stored)->displayName, std::move(*config)};
}

}  // namespace

std::expected<std::optional<OffloadDestinationStore::Named<ExternalVolumeConfig>>, DestinationError>
OffloadDestinationStore::externalConfig(std::string_view id) const
{
    return namedConfig<ExternalVolumeConfig>(row(id), "external", decodeExternalVolumeConfig);
}

std::expected<std::optional<OffloadDestinationStore::Named<S3Config>>, DestinationError>
OffloadDestinationStore::s3Config(std::string_view id) const
{
    return namedConfig<S3Config>(row(id), "s3", decodeS3Config);
}

std::expected<std::optional<OffloadDestinationStore::Named<SFTPConfig>>, DestinationError>
OffloadDestinationStore::sftpConfig(std::string_view id) const
{
    return namedConfig<SFTPConfig>(row(id), "sftp", decodeSFTPConfig);
}

std::expected<void, DestinationError> OffloadDestinationStore::remove(const std::string& id) const
{
    if (auto deleted = m_db->deleteOffloadDestination(id); !deleted) {
        return std::unexpected(databaseError(deleted.error()));
    }
    m_secrets.remove(secretAccount(id));
    m_sftpSessions->forget(id);
    return {};
}
