#include "Pipeline/Stages/TranscriptionCheckpoint.h"

#include "Support/FileSystem.h"
#include "Support/JsonEncoding.h"
#include "Vault/SealedArtifactFile.h"
#include "Vault/VaultKeys.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace fs = std::filesystem;

namespace TranscriptionCheckpoint {

namespace {

bool ownerOnlyFolder(const fs::path& folder)
{
    return ensurePrivateFolder(folder, ExistingFolder::makeOwnerOnly).has_value();
}

}  // namespace

fs::path path(const fs::path& root, const QUuid& jobID)
{
    return root / (jsonenc::formatUuid(jobID) + ".sealed");
}

bool save(const fs::path& root, const QUuid& jobID, const std::vector<TimestampedSegment>& segments,
          const std::optional<VaultRootKey>& key)
{
    if (!key || root.empty()) {
        return false;
    }
    const fs::path destination = path(root, jobID);
    if (!ownerOnlyFolder(destination.parent_path())) {
        return false;
    }
    // The plain text exists only for the sealing, in the same private folder.
    const fs::path plain = destination.parent_path() / (destination.stem().string() + ".plain");
    // Owner-only from its creation, not only after a chmod.
    if (!writeFileAtomically(plain, nlohmann::json(segments).dump())) {
        return false;
    }
    const auto sealed = SealedRecordingWriter::seal(plain, destination, *key);
    std::error_code ignored;
    fs::remove(plain, ignored);
    return sealed.has_value();
}

std::optional<std::vector<TimestampedSegment>> load(const fs::path& root, const QUuid& jobID,
                                                    const std::optional<VaultRootKey>& key)
{
    if (root.empty()) {
        return std::nullopt;
    }
    const fs::path file = path(root, jobID);
    std::error_code error;
    if (!key || !fs::exists(file, error)) {
        return std::nullopt;
    }
    auto reader = SealedArtifactReader::open(file, key);
    if (!reader) {
        remove(root, jobID);
        return std::nullopt;
    }
    const auto bytes = reader->read(0, static_cast<std::size_t>(reader->plaintextSize()));
    if (!bytes) {
        remove(root, jobID);
        return std::nullopt;
    }
    try {
        return vocalbrook::parseJsonOrThrow(bytes->begin(), bytes->end()).get<std::vector<TimestampedSegment>>();
    } catch (const nlohmann::json::exception&) {
        remove(root, jobID);
        return std::nullopt;
    }
}

void remove(const fs::path& root, const QUuid& jobID)
{
    if (root.empty()) {
        return;
    }
    std::error_code ignored;
    fs::remove(path(root, jobID), ignored);
}

}  // namespace TranscriptionCheckpoint
