#include "Meetings/Database/RecordingStoreIngested.h"

#include <algorithm>

nlohmann::json RecordingStoreIngested::File::toJson() const
{
    nlohmann::json document = {{"kind", std::string(toString(kind))}, {"relPath", relPath}};
    if (seal) {
        document["seal"] = seal->toJson();
    }
    return document;
}

std::optional<RecordingStoreIngested::File> RecordingStoreIngested::File::fromJson(const nlohmann::json& value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto kindIt = value.find("kind");
    const auto pathIt = value.find("relPath");
    if (kindIt == value.end() || !kindIt->is_string() || pathIt == value.end() || !pathIt->is_string()) {
        return std::nullopt;
    }
    const auto kind = artifactKindFromString(kindIt->get_ref<const std::string&>());
    if (!kind) {
        return std::nullopt;
    }
    File file {*kind, pathIt->get<std::string>(), std::nullopt};
    if (const auto sealIt = value.find("seal"); sealIt != value.end() && !sealIt->is_null()) {
        file.seal = SealedArtifactHeader::fromJson(*sealIt);
        if (!file.seal) {
            return std::nullopt;
        }
    }
    return file;
}

std::optional<ArtifactRow> RecordingStoreIngested::File::artifactRow(const std::string& meetingID) const
{
    ArtifactRow row {.meetingID = meetingID, .kind = kind, .relPath = relPath};
    std::optional<ArtifactSeal> header;
    if (seal) {
        header = ArtifactSeal {seal->keyID, seal->nonceBase, seal->chunkSize, seal->plaintextSize};
    }
    if (!row.setSeal(header)) {
        return std::nullopt;
    }
    return row;
}

std::optional<std::string> RecordingStoreIngested::relPath(ArtifactKind kind) const
{
    const auto it = std::ranges::find(files, kind, &File::kind);
    return it == files.end() ? std::nullopt : std::optional(it->relPath);
}

std::optional<SealedArtifactHeader> sealedArtifactHeader(const ArtifactRow& row)
{
    const auto seal = row.seal();
    if (!seal) {
        return std::nullopt;
    }
    SealedArtifactHeader header;
    header.keyID = seal->keyID;
    header.nonceBase = seal->nonceBase;
    header.chunkSize = seal->chunkSize;
    header.plaintextSize = seal->plaintextSize;
    return header;
}
