#include "Inference/ModelManifest.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace ModelManifest {

namespace {

using nlohmann::json;

struct DecodeFailure {
    std::string message;
};

const json& required(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        throw DecodeFailure{std::string("missing key \"") + key + "\""};
    }
    return *found;
}

std::string text(const json& object, const char* key)
{
    const auto& value = required(object, key);
    if (!value.is_string()) {
        throw DecodeFailure{std::string("key \"") + key + "\" is not a string"};
    }
    return value.get<std::string>();
}

std::int64_t integer(const json& value, const char* key)
{
    if (!value.is_number_integer()) {
        throw DecodeFailure{std::string("key \"") + key + "\" is not an integer"};
    }
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
        throw DecodeFailure{std::string("key \"") + key + "\" is out of range"};
    }
    return value.get<std::int64_t>();
}

bool boolean(const json& object, const char* key)
{
    const auto& value = required(object, key);
    if (!value.is_boolean()) {
        throw DecodeFailure{std::string("key \"") + key + "\" is not a boolean"};
    }
    return value.get<bool>();
}

const json& object(const json& parent, const char* key)
{
    const auto& value = required(parent, key);
    if (!value.is_object()) {
        throw DecodeFailure{std::string("key \"") + key + "\" is not an object"};
    }
    return value;
}

const json& array(const json& parent, const char* key)
{
    const auto& value = required(parent, key);
    if (!value.is_array()) {
        throw DecodeFailure{std::string("key \"") + key + "\" is not an array"};
    }
    return value;
}

std::optional<std::string> optionalText(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw DecodeFailure{std::string("key \"") + key + "\" is not a string"};
    }
    return found->get<std::string>();
}

void expectObject(const json& value, const char* what)
{
    if (!value.is_object()) {
        throw DecodeFailure{std::string(what) + " is not an object"};
    }
}

Artifact decodeArtifact(const json& j)
{
    expectObject(j, "artifact");
    return Artifact{text(j, "sourcePath"), text(j, "installPath"), integer(required(j, "bytes"), "bytes"),
                    text(j, "sha256"),     text(j, "repository"),  text(j, "revision")};
}

Model decodeModel(const json& j)
{
    expectObject(j, "model");
    Model model;
    model.stableID = text(j, "stableID");
    model.modelReleaseID = text(j, "modelReleaseID");
    model.feature = text(j, "feature");
    model.role = text(j, "role");
    model.shipped = boolean(j, "shipped");
    model.reachable = boolean(j, "reachable");
    model.status = text(j, "status");
    model.parent = text(j, "parent");
    model.converter = text(j, "converter");
    model.downloadRepository = text(j, "downloadRepository");
    model.revision = text(j, "revision");
    for (const auto& artifact : array(j, "artifacts")) {
        model.artifacts.push_back(decodeArtifact(artifact));
    }
    const auto& license = object(j, "license");
    model.license = License{text(license, "identifier"),
                            text(license, "canonicalURL"),
                            text(license, "requiredNotice"),
                            text(license, "attribution"),
                            text(license, "redistributionConditions"),
                            text(license, "acceptableUseRestrictions"),
                            text(license, "gatedTermsAcceptanceEvidence")};
    const auto& review = object(j, "review");
    model.review = Review{text(review, "sourceCardSnapshot"), text(review, "reviewDate"), text(review, "reviewer"),
                          text(review, "securityNotes"), text(review, "releaseDecision")};
    const auto& runtime = object(j, "runtime");
    model.runtime = Runtime{optionalText(runtime, "path"), text(runtime, "kind"), optionalText(runtime, "version"),
                            optionalText(runtime, "encoderPrecision")};
    if (const auto display = j.find("display"); display != j.end() && !display->is_null()) {
        expectObject(*display, "display");
        Display shown{text(*display, "slot"), text(*display, "label"), text(*display, "sizeGB"), std::nullopt,
                      optionalText(*display, "pooling")};
        if (const auto tokens = display->find("maxContextTokens"); tokens != display->end() && !tokens->is_null()) {
            shown.maxContextTokens = integer(*tokens, "maxContextTokens");
        }
        model.display = std::move(shown);
    }
    return model;
}

Exclusion decodeExclusion(const json& j)
{
    expectObject(j, "exclusion");
    return Exclusion{text(j, "stableID"), text(j, "feature"), text(j, "status"), boolean(j, "reachable"),
                     text(j, "reason")};
}

bool isCommit(std::string_view value)
{
    return value.size() == 40 && value.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool isDigest(std::string_view value)
{
    return value.size() == 64 && value.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Error invalid(std::string reason)
{
    return Error{Error::Kind::invalid, std::move(reason)};
}

std::expected<void, Error> check(std::optional<std::string> problem)
{
    if (problem) {
        return std::unexpected(invalid(std::move(*problem)));
    }
    return {};
}

std::expected<void, Error> validateArtifact(const Artifact& artifact, const std::string& id)
{
    if (artifact.repository.empty()) {
        return std::unexpected(invalid("empty artifact repository in " + id));
    }
    if (!isCommit(artifact.revision)) {
        return std::unexpected(invalid(id + "/" + artifact.sourcePath + " does not use a lowercase 40-character commit"));
    }
    if (auto ok = check(relativePathProblem(artifact.sourcePath, id)); !ok) {
        return ok;
    }
    if (auto ok = check(relativePathProblem(artifact.installPath, id)); !ok) {
        return ok;
    }
    if (artifact.bytes < 1) {
        return std::unexpected(invalid("non-positive artifact size in " + id));
    }
    if (!isDigest(artifact.sha256)) {
        return std::unexpected(invalid("invalid artifact SHA-256 in " + id));
    }
    return {};
}

std::expected<void, Error> validateModel(const Model& model)
{
    const std::string& id = model.stableID;
    if (model.stableID.empty() || model.modelReleaseID.empty()) {
        return std::unexpected(invalid("model IDs must not be empty"));
    }
    if (auto ok = check(relativePathProblem(model.modelReleaseID, id)); !ok) {
        return ok;
    }
    const auto& l = model.license;
    const auto& r = model.review;
    const std::array<const std::string*, 15> metadata{
        &model.feature,           &model.role,           &model.parent,           &model.converter,
        &model.downloadRepository, &l.identifier,        &l.canonicalURL,         &l.requiredNotice,
        &l.attribution,           &l.redistributionConditions, &l.gatedTermsAcceptanceEvidence,
        &r.sourceCardSnapshot,    &r.reviewDate,         &r.reviewer,             &r.securityNotes};
    for (const auto* field : metadata) {
        if (field->empty()) {
            return std::unexpected(invalid("model " + id + " is missing required release metadata"));
        }
    }
    if (!isCommit(model.revision)) {
        return std::unexpected(invalid(id + " does not use a lowercase 40-character commit"));
    }
    if (model.status != "retained" || !model.reachable) {
        return std::unexpected(invalid("reachable model " + id + " is not retained"));
    }
    if (model.artifacts.empty()) {
        return std::unexpected(invalid("model " + id + " has no artifacts"));
    }
    if (model.review.releaseDecision != "retained") {
        return std::unexpected(invalid("model " + id + " has no retained release decision"));
    }
    std::set<std::string> installPaths;
    for (const auto& artifact : model.artifacts) {
        if (!installPaths.insert(artifact.installPath).second) {
            return std::unexpected(invalid("duplicate artifact install path in " + id));
        }
        if (auto ok = validateArtifact(artifact, id); !ok) {
            return ok;
        }
    }
    if (model.runtime.path) {
        return check(relativePathProblem(*model.runtime.path, id));
    }
    return {};
}

template <typename Items>
bool hasDuplicate(const Items& items, auto key)
{
    std::set<std::string> seen;
    for (const auto& item : items) {
        if (!seen.insert(key(item)).second) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string Error::userMessage() const
{
    switch (kind) {
    case Kind::invalid: return "Invalid third-party model manifest: " + detail;
    case Kind::resourceMissing: return "THIRD_PARTY_MODELS.json is missing from the app resource bundle.";
    case Kind::unreadable: return "THIRD_PARTY_MODELS.json could not be read: " + detail;
    case Kind::undecodable: return "THIRD_PARTY_MODELS.json could not be decoded: " + detail;
    }
    return detail;
}

std::optional<std::string> relativePathProblem(std::string_view path, std::string_view context)
{
    // A control character (NUL above all) would cut or bend the path on its way to the system.
    const bool control = std::ranges::any_of(path, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    bool parent = false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") {
            parent = true;
        }
        start = end + 1;
    }
    if (path.empty() || path.front() == '/' || parent || control) {
        return "unsafe path in " + std::string(context);
    }
    for (const std::string_view name : {"main", "master", "latest", "branch", "tag"}) {
        if (path == name || (path.starts_with(name) && path.size() > name.size() && path[name.size()] == '/')) {
            return "mutable path in " + std::string(context);
        }
    }
    return std::nullopt;
}

std::expected<void, Error> Document::validate() const
{
    if (schemaVersion != 1) {
        return std::unexpected(invalid("unsupported schemaVersion " + std::to_string(schemaVersion)));
    }
    if (catalogID.empty() || reviewDate.empty()) {
        return std::unexpected(invalid("catalogID and reviewDate must not be empty"));
    }
    if (hasDuplicate(models, [](const Model& m) { return m.stableID; })) {
        return std::unexpected(invalid("duplicate model stableID"));
    }
    if (hasDuplicate(models, [](const Model& m) { return m.modelReleaseID; })) {
        return std::unexpected(invalid("duplicate modelReleaseID"));
    }
    for (const auto& m : models) {
        if (auto ok = validateModel(m); !ok) {
            return ok;
        }
    }
    if (hasDuplicate(exclusions, [](const Exclusion& e) { return e.stableID; })) {
        return std::unexpected(invalid("duplicate exclusion stableID"));
    }
    std::set<std::string> ids;
    for (const auto& m : models) {
        ids.insert(m.stableID);
    }
    for (const auto& e : exclusions) {
        ids.insert(e.stableID);
    }
    if (ids.size() != models.size() + exclusions.size()) {
        return std::unexpected(invalid("model and exclusion stableIDs overlap"));
    }
    for (const auto& e : exclusions) {
        if (e.stableID.empty() || e.feature.empty() || e.reason.empty() || e.status != "excluded" || e.reachable) {
            return std::unexpected(invalid("exclusion " + e.stableID + " is reachable or incomplete"));
        }
    }
    return {};
}

const Model* Document::model(std::string_view stableID) const
{
    for (const auto& m : models) {
        if (m.stableID == stableID) {
            return &m;
        }
    }
    return nullptr;
}

std::expected<Document, Error> decode(std::string_view text)
{
    try {
        const auto j = vocalbrook::parseJsonOrThrow(text);
        expectObject(j, "document");
        Document document;
        document.schemaVersion = integer(required(j, "schemaVersion"), "schemaVersion");
        document.catalogID = ModelManifest::text(j, "catalogID");
        document.reviewDate = ModelManifest::text(j, "reviewDate");
        for (const auto& m : array(j, "models")) {
            document.models.push_back(decodeModel(m));
        }
        for (const auto& e : array(j, "exclusions")) {
            document.exclusions.push_back(decodeExclusion(e));
        }
        return document;
    } catch (const json::exception& error) {
        return std::unexpected(Error{Error::Kind::undecodable, error.what()});
    } catch (const DecodeFailure& error) {
        return std::unexpected(Error{Error::Kind::undecodable, error.message});
    }
}

std::expected<Document, Error> load(std::string_view text)
{
    auto document = decode(text);
    if (!document) {
        return document;
    }
    if (auto ok = document->validate(); !ok) {
        return std::unexpected(ok.error());
    }
    return document;
}

const std::expected<Document, Error>& shipped()
{
    static const std::expected<Document, Error> manifest = []() -> std::expected<Document, Error> {
        const auto bytes = AppResources::read("THIRD_PARTY_MODELS.json");
        if (!bytes) {
            return std::unexpected(Error{Error::Kind::resourceMissing, {}});
        }
        return load(*bytes);
    }();
    return manifest;
}

}  // namespace ModelManifest

namespace AppResources {

std::optional<std::string> read(std::string_view name)
{
    if (const char* folder = std::getenv(folderVariable); folder && *folder) {
        std::ifstream file(std::filesystem::path(folder) / name, std::ios::binary);
        if (!file) {
            return std::nullopt;
        }
        std::ostringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }
    QFile file(QStringLiteral(":/Inference/") + QString::fromUtf8(name.data(), qsizetype(name.size())));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll().toStdString();
}

}  // namespace AppResources
