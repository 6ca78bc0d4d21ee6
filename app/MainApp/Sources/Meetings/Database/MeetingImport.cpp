#include "Meetings/Database/MeetingImport.h"

#include <QString>
#include <QUrl>

namespace {

using jsonenc::JsonError;

std::string fileURL(const std::filesystem::path& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded).toStdString();
}

std::optional<std::filesystem::path> localPath(const std::string& text)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) {
        return std::nullopt;
    }
    return std::filesystem::path(url.toLocalFile().toStdString());
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::vector<RecordingStoreIngested::File> MeetingImport::files() const
{
    std::vector<RecordingStoreIngested::File> stored;
    for (const Source& source : sources) {
        if (source.file) {
            stored.push_back(*source.file);
        }
    }
    return stored;
}

std::expected<std::string, JsonError> MeetingImportCodec::encode(const MeetingImport& record)
{
    nlohmann::json sources = nlohmann::json::array();
    for (const MeetingImport::Source& source : record.sources) {
        nlohmann::json item = {{"kind", std::string(toString(source.kind))}, {"url", fileURL(source.url)}};
        if (source.file) {
            item["file"] = source.file->toJson();
        }
        sources.push_back(std::move(item));
    }
    const nlohmann::json document = {
        {"meetingID", record.meetingID}, {"job", record.job},   {"stem", record.stem},
        {"sources", std::move(sources)}, {"ready", record.ready}, {"deleteOriginals", record.deleteOriginals},
    };
    return jsonenc::dumpCanonical(document);
}

std::expected<MeetingImport, JsonError> MeetingImportCodec::decode(std::string_view text)
{
    auto parsed = jsonenc::parse(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const nlohmann::json& document = *parsed;
    const JsonError wrongType {JsonError::Kind::wrongType};
    if (!document.is_object()) {
        return std::unexpected(wrongType);
    }
    const auto* meetingID = member(document, "meetingID");
    const auto* job = member(document, "job");
    const auto* stem = member(document, "stem");
    const auto* sources = member(document, "sources");
    const auto* ready = member(document, "ready");
    const auto* deleteOriginals = member(document, "deleteOriginals");
    if (!meetingID || !meetingID->is_string() || !job || !job->is_object() || !stem || !stem->is_string() || !sources
        || !sources->is_array() || !ready || !ready->is_boolean() || !deleteOriginals
        || !deleteOriginals->is_boolean()) {
        return std::unexpected(wrongType);
    }
    MeetingImport record;
    record.meetingID = meetingID->get<std::string>();
    record.job = *job;
    record.stem = stem->get<std::string>();
    record.ready = ready->get<bool>();
    record.deleteOriginals = deleteOriginals->get<bool>();
    for (const nlohmann::json& item : *sources) {
        if (!item.is_object()) {
            return std::unexpected(wrongType);
        }
        const auto* kindText = member(item, "kind");
        const auto* url = member(item, "url");
        if (!kindText || !kindText->is_string() || !url || !url->is_string()) {
            return std::unexpected(wrongType);
        }
        const auto kind = artifactKindFromString(kindText->get_ref<const std::string&>());
        const auto path = localPath(url->get<std::string>());
        if (!kind || !path) {
            return std::unexpected(wrongType);
        }
        MeetingImport::Source source {*kind, *path, std::nullopt};
        if (const auto* file = member(item, "file"); file && !file->is_null()) {
            source.file = RecordingStoreIngested::File::fromJson(*file);
            if (!source.file) {
                return std::unexpected(wrongType);
            }
        }
        record.sources.push_back(std::move(source));
    }
    return record;
}
