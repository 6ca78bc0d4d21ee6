#include "Pipeline/Stages/TranscriptionCheckpoint.h"

#include "Support/FileSystem.h"
#include "Support/JsonEncoding.h"
#include "Vault/SealedArtifactFile.h"
#include "Vault/VaultKeys.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <span>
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
    // Sealed straight from memory: a crash at any moment leaves no transcript in clear.
    const std::string plain = nlohmann::json(segments).dump();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    return SealedRecordingWriter::sealBytes(bytes, destination, *key).has_value();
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

int sweep(const fs::path& root, const std::set<QUuid>& keeping)
{
    std::error_code error;
    if (root.empty() || !fs::is_directory(root, error)) {
        return 0;
    }
    int removed = 0;
    for (const auto& entry : fs::directory_iterator(root, error)) {
        const fs::path& file = entry.path();
        const std::string name = file.filename().string();
        if (file.extension() == ".sealed") {
            const QUuid id = QUuid::fromString(QString::fromStdString(file.stem().string()));
            if (!id.isNull() && keeping.contains(id)) {
                continue;
            }
        } else if (!name.ends_with(".plain") && !name.ends_with(".sealed.partial")) {
            continue;  // not ours
        }
        std::error_code ignored;
        if (fs::remove(file, ignored)) {
            ++removed;
        }
    }
    return removed;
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
