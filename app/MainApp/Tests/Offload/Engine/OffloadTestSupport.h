#pragma once

#include "Meetings/Database/MeetingsDatabase.h"
#include "OffloadChildProtocol.h"
#include "Offload/Destinations/StorageDestination.h"
#include "StoreTestSupport.h"
#include "TemporaryFolder.h"
#include "EventLoopWait.h"
#include "Vault/SealedArtifactFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

namespace offloadtest {

namespace fs = std::filesystem;
using storetest::randomBytes;
using storetest::readBytes;
using storetest::writeBytes;

inline jsonenc::Timestamp at(std::int64_t seconds)
{
    return jsonenc::Timestamp {std::chrono::seconds(seconds)};
}

// A plain folder standing in for a destination, with the ways a real one goes wrong.
class FolderStandIn final : public StorageDestination {
public:
    enum class Fault { none, otherBytes, wrongSize, unreachable, failMidUpload };

    FolderStandIn(fs::path root, Fault fault = Fault::none, std::string id = "D1", std::string name = "Archive")
        : m_root(std::move(root)), m_fault(fault), m_id(std::move(id)), m_name(std::move(name))
    {
        fs::create_directories(m_root);
    }

    mutable std::atomic<int> uploads {0};
    mutable std::atomic<int> downloads {0};
    std::atomic<bool> readsInPlace {true};

    const std::string& id() const override { return m_id; }
    const std::string& displayName() const override { return m_name; }
    DestinationCapabilities capabilities() const override { return {readsInPlace.load(), true, !readsInPlace.load(), readsInPlace.load()}; }
    std::optional<fs::path> localReadableURL(std::string_view key) const override
    {
        if (!fs::exists(m_root / key)) return std::nullopt;
        return m_root / key;
    }
    std::optional<fs::path> playbackScopeURL() const override { return m_root; }
    bool isConnected() const override { return fs::is_directory(m_root); }
    ConnectionProbe testConnection() const override { return {true, true, true, std::nullopt, std::nullopt}; }

    std::expected<std::optional<RemoteObject>, DestinationError> head(std::string_view key) const override
    {
        if (m_fault == Fault::unreachable) return std::unexpected(DestinationError::of(OffloadError::Kind::destinationUnavailable));
        std::error_code error;
        const auto size = fs::file_size(m_root / key, error);
        if (error) return std::optional<RemoteObject>();
        return std::optional(RemoteObject {std::int64_t(size)});
    }
    std::expected<void, DestinationError> upload(const fs::path& file, std::string_view key,
                                                 const CancellationToken&) const override
    {
        ++uploads;
        auto bytes = readBytes(file);
        if (m_fault == Fault::otherBytes && !bytes.empty()) bytes.back() ^= 0x5A;
        if (m_fault == Fault::wrongSize) bytes.push_back(0);
        if (m_fault == Fault::failMidUpload) {
            bytes.resize(bytes.size() / 2);
            writeBytes(m_root / key, bytes);
            return std::unexpected(DestinationError::of(OffloadError::Kind::destinationUnavailable));
        }
        writeBytes(m_root / key, bytes);
        return {};
    }
    std::expected<void, DestinationError> download(std::string_view key, const fs::path& to,
                                                   const CancellationToken&) const override
    {
        ++downloads;
        if (!fs::exists(m_root / key)) return std::unexpected(DestinationError::of(OffloadError::Kind::missingFile));
        writeBytes(to, readBytes(m_root / key));
        return {};
    }

    const fs::path& root() const { return m_root; }

private:
    fs::path m_root;
    Fault m_fault;
    std::string m_id;
    std::string m_name;
};

// A finished meeting with sealed audio files under the recordings folder.
struct Library {
    TemporaryFolder folder;
    fs::path storeDir = folder / "Meetings";
    VaultRootKey key = VaultRootKey::generate();
    std::shared_ptr<MeetingsDatabase> db = MeetingsDatabase::open(folder / "meetings.sqlite", &databaseKey).value();

    static ArtifactRow file(const std::string& meetingID, ArtifactKind kind, const std::string& relPath)
    {
        ArtifactRow artifact;
        artifact.meetingID = meetingID;
        artifact.kind = kind;
        artifact.relPath = relPath;
        return artifact;
    }

    // Sealed files of `kinds` ("<id>/<kind>.wav"), each of `bytes` plaintext bytes.
    std::vector<ArtifactRow> addMeeting(const std::string& id, std::int64_t startedAt,
                                        const std::vector<ArtifactKind>& kinds, std::size_t bytes = 70'000)
    {
        std::vector<ArtifactRow> files;
        fs::create_directories(storeDir / id);
        unsigned seed = 1;
        for (const ArtifactKind kind : kinds) {
            ArtifactRow row = file(id, kind, id + "/" + id + "_" + std::string(toString(kind)) + ".wav");
            writeBytes(folder / "plain", randomBytes(bytes, seed++));
            const auto header = SealedRecordingWriter::seal(folder / "plain", storeDir / row.relPath, key);
            EXPECT_TRUE(header);
            if (header) {
                // The file row keeps the header, as the recorder's rows do.
                EXPECT_TRUE(row.setSeal(ArtifactSeal {header->keyID, header->nonceBase, header->chunkSize,
                                                      header->plaintextSize}));
            }
            files.push_back(row);
        }
        MeetingRow meeting;
        meeting.id = id;
        meeting.slug = id + "-slug";
        meeting.title = id;
        meeting.startedAt = at(startedAt);
        meeting.completedAt = at(startedAt + 60);
        meeting.transcriptMD = "[00:01] A: hi";
        auto all = files;
        all.push_back(file(id, ArtifactKind::transcript, id + "/transcript.md"));
        EXPECT_TRUE(db->upsert(meeting, all, {}, {}, {}, {}, std::nullopt));
        return files;
    }

    fs::path localPath(const ArtifactRow& row) const { return storeDir / row.relPath; }

    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(storeDir)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".offload-transfer-") || name.ends_with(".partial")) names.push_back(name);
        }
        return names;
    }
};

}  // namespace offloadtest
