#pragma once

#include "Meetings/Database/AudioLocationRows.h"
#include "Offload/Destinations/DestinationTypes.h"
#include "Offload/Destinations/ExternalVolumeDestination.h"
#include "Offload/Destinations/S3Destination.h"
#include "Offload/Destinations/SFTPDestination.h"
#include "Offload/Destinations/SFTPSessionPool.h"
#include "Offload/Destinations/StorageDestination.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class MeetingsDatabase;

// The user's storage destinations: a row each in the meetings database, the S3 secret key or
// SFTP password/passphrase in the keyring under "offload.secret." + id. The only maker of live
// destinations. A small value; every call blocks (database, keyring), so callers on the GUI
// thread go through a worker. Copies share one pool of SFTP connections, which an edit or a
// removal of a destination closes for it.
class OffloadDestinationStore {
public:
    struct Secrets {
        std::function<std::optional<std::string>(const std::string& account)> read;
        std::function<bool(const std::string& account, const std::string& secret)> save;
        std::function<void(const std::string& account)> remove;

        // The desktop keyring, service "com.tallyhollow".
        static Secrets keyring();
    };

    struct Summary {
        std::string id;
        DestinationType type = DestinationType::externalVolume;
        std::string displayName;
        std::string subtitle;
        DestinationCapabilities capabilities;
        friend bool operator==(const Summary&, const Summary&) = default;
    };

    template <class Config>
    struct Named {
        std::string displayName;
        Config config;
    };

    // `db` must outlive the store and every copy of it.
    OffloadDestinationStore(MeetingsDatabase& db, Secrets secrets = Secrets::keyring(),
                            DestinationTransport transport = {}, VolumeBookmark::Sources volumes = {});
    // Copies share `db`, so work still running on a worker keeps it open.
    OffloadDestinationStore(std::shared_ptr<MeetingsDatabase> db, Secrets secrets = Secrets::keyring(),
                            DestinationTransport transport = {}, VolumeBookmark::Sources volumes = {});

    static std::string secretAccount(std::string_view id);

    MeetingsDatabase& database() const { return *m_db; }
    const Secrets& secrets() const { return m_secrets; }
    const DestinationTransport& transport() const { return m_transport; }

    // The live destination of a stored row; null when there is no row, its type is unknown, or
    // an S3 row has no secret. A configuration that does not decode is an error.
    std::expected<DestinationPtr, DestinationError> destination(std::string_view id) const;
    std::expected<DestinationPtr, DestinationError> destinationFrom(const OffloadDestinationRow& row) const;

    std::expected<std::vector<Summary>, DestinationError> summaries() const;
    std::expected<std::optional<Summary>, DestinationError> summary(std::string_view id) const;
    static std::optional<Summary> summaryOf(const OffloadDestinationRow& row);

    std::expected<std::string, DestinationError> addExternalVolume(const std::string& displayName,
                                                                   const std::string& bookmark,
                                                                   const std::string& displayPath) const;
    std::expected<std::string, DestinationError> addS3(const std::string& displayName, const S3Config& config,
                                                       const std::string& secret) const;
    std::expected<std::string, DestinationError> addSFTP(const std::string& displayName, const SFTPConfig& config,
                                                         const std::string& secret) const;
    std::expected<void, DestinationError> updateExternalVolume(const std::string& id, const std::string& displayName,
                                                               const std::string& bookmark,
                                                               const std::string& displayPath) const;
    std::expected<void, DestinationError> updateS3(const std::string& id, const std::string& displayName,
                                                   const S3Config& config,
                                                   const std::optional<std::string>& secret) const;
    std::expected<void, DestinationError> updateSFTP(const std::string& id, const std::string& displayName,
                                                     const SFTPConfig& config,
                                                     const std::optional<std::string>& secret) const;

    std::expected<std::optional<Named<ExternalVolumeConfig>>, DestinationError> externalConfig(
        std::string_view id) const;
    std::expected<std::optional<Named<S3Config>>, DestinationError> s3Config(std::string_view id) const;
    std::expected<std::optional<Named<SFTPConfig>>, DestinationError> sftpConfig(std::string_view id) const;

    std::expected<void, DestinationError> remove(const std::string& id) const;

private:
    std::expected<void, DestinationError> persist(const OffloadDestinationRow& row,
                                                  const std::optional<std::string>& secret) const;
    std::expected<std::optional<OffloadDestinationRow>, DestinationError> row(std::string_view id) const;

    std::shared_ptr<MeetingsDatabase> m_owner;
    MeetingsDatabase* m_db;
    Secrets m_secrets;
    DestinationTransport m_transport;
    VolumeBookmark::Sources m_volumes;
    std::shared_ptr<SFTPSessionPool> m_sftpSessions = std::make_shared<SFTPSessionPool>();
};
