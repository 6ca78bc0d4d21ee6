#include "Inference/ThirdPartyNotices.h"

#include "Inference/ModelManifest.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <array>
#include <set>

namespace ThirdPartyNotices {

namespace {

using nlohmann::json;

std::optional<std::string> optionalText(const json& j, const char* key)
{
    const auto found = j.find(key);
    if (found == j.end() || found->is_null()) {
        return std::nullopt;
    }
    return found->get<std::string>();  // throws on a wrong type
}

bool blank(const std::string& text)
{
    return QString::fromStdString(text).trimmed().isEmpty();
}

bool hasScheme(const std::string& text)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

bool isDigest(const std::string& value)
{
    return value.size() == 64 && value.find_first_not_of("0123456789abcdef") == std::string::npos;
}

Error invalid(std::string reason)
{
    return Error{Error::Kind::invalid, std::move(reason)};
}

Document decode(const json& j)
{
    Document document;
    document.schemaVersion = j.at("schemaVersion").get<std::int64_t>();
    const auto& from = j.at("generatedFrom");
    document.generatedFrom = GeneratedFrom{from.at("modelManifestPath").get<std::string>(),
                                           from.at("modelManifestSHA256").get<std::string>(),
                                           from.at("inventoryPath").get<std::string>(),
                                           from.at("inventorySHA256").get<std::string>(),
                                           from.at("packageResolvedPath").get<std::string>(),
                                           from.at("packageResolvedSHA256").get<std::string>(),
                                           from.at("sourceDigests").get<std::map<std::string, std::string>>()};
    for (const auto& e : j.at("entries")) {
        Entry entry;
        const auto text = [&e](const char* key) { return e.at(key).get<std::string>(); };
        entry.id = text("id");
        entry.kind = text("kind");
        entry.displayName = text("displayName");
        entry.sourceURL = text("sourceURL");
        entry.revision = optionalText(e, "revision");
        entry.licenseID = text("licenseID");
        entry.canonicalURL = text("canonicalURL");
        entry.licenseText = text("licenseText");
        entry.copyright = text("copyright");
        entry.attribution = text("attribution");
        entry.modificationNote = text("modificationNote");
        entry.conversionNote = text("conversionNote");
        entry.disclaimer = text("disclaimer");
        entry.sourceDescription = text("sourceDescription");
        entry.feature = text("feature");
        entry.role = text("role");
        entry.requiredNotice = text("requiredNotice");
        entry.redistributionConditions = text("redistributionConditions");
        entry.acceptableUseRestrictions = text("acceptableUseRestrictions");
        entry.gatedTermsAcceptanceEvidence = text("gatedTermsAcceptanceEvidence");
        for (const auto& n : e.at("additionalNotices")) {
            entry.additionalNotices.push_back(AdditionalNotice{n.at("id").get<std::string>(),
                                                               n.at("title").get<std::string>(),
                                                               n.at("text").get<std::string>(),
                                                               optionalText(n, "licenseID"),
                                                               optionalText(n, "canonicalURL"),
                                                               optionalText(n, "licenseText")});
        }
        document.entries.push_back(std::move(entry));
    }
    return document;
}

}  // namespace

std::string Error::userMessage() const
{
    switch (kind) {
    case Kind::unreadable: return "Couldn't read the bundled third-party notices: " + reason;
    case Kind::invalid: return "Invalid bundled third-party notices: " + reason;
    case Kind::resourceMissing: return "THIRD_PARTY_NOTICES.json is missing from the app resource bundle.";
    }
    return reason;
}

std::expected<void, Error> Document::validate() const
{
    if (schemaVersion != 1) {
        return std::unexpected(invalid("unsupported schemaVersion " + std::to_string(schemaVersion)));
    }
    const auto& g = generatedFrom;
    if (g.modelManifestPath.empty() || g.inventoryPath.empty() || g.packageResolvedPath.empty()) {
        return std::unexpected(invalid("generated source paths must not be empty"));
    }
    const bool digestsOK =
        g.modelManifestSHA256.size() == 64 && g.inventorySHA256.size() == 64 && g.packageResolvedSHA256.size() == 64 &&
        !g.sourceDigests.empty() &&
        std::ranges::all_of(g.sourceDigests, [](const auto& pair) { return !pair.first.empty() && isDigest(pair.second); });
    if (!digestsOK) {
        return std::unexpected(invalid("generated source digests must be SHA-256 values"));
    }
    if (entries.empty()) {
        return std::unexpected(invalid("entries must not be empty"));
    }
    std::set<std::string> seen;
    for (const auto& e : entries) {
        if (!seen.insert(e.id).second) {
            return std::unexpected(invalid("duplicate entry " + e.id));
        }
        const std::array<bool, 13> filled{!e.displayName.empty(),  !e.kind.empty(),       !e.sourceURL.empty(),
                                          !e.licenseID.empty(),    !e.canonicalURL.empty(), !blank(e.licenseText),
                                          !e.copyright.empty(),    !e.attribution.empty(), !e.modificationNote.empty(),
                                          !e.disclaimer.empty(),   !e.requiredNotice.empty(),
                                          !e.redistributionConditions.empty(), !e.gatedTermsAcceptanceEvidence.empty()};
        if (!std::ranges::all_of(filled, [](bool b) { return b; })) {
            return std::unexpected(invalid("entry " + e.id + " is incomplete"));
        }
        if (!hasScheme(e.sourceURL) || !hasScheme(e.canonicalURL)) {
            return std::unexpected(invalid("entry " + e.id + " has an invalid URL"));
        }
        for (const auto& n : e.additionalNotices) {
            if (n.title.empty() || blank(n.text)) {
                return std::unexpected(invalid("additional notice " + n.id + " is incomplete"));
            }
            if (n.licenseID && (n.licenseID->empty() || !n.licenseText || blank(*n.licenseText))) {
                return std::unexpected(invalid("additional notice " + n.id + " is missing its full license text"));
            }
            if (n.canonicalURL && !hasScheme(*n.canonicalURL)) {
                return std::unexpected(invalid("additional notice " + n.id + " has an invalid URL"));
            }
        }
    }
    return {};
}

std::expected<Document, Error> load(std::string_view text)
{
    Document document;
    try {
        document = decode(vocalbrook::parseJsonOrThrow(text));
    } catch (const json::exception& error) {
        return std::unexpected(invalid(error.what()));
    }
    if (auto ok = document.validate(); !ok) {
        return std::unexpected(ok.error());
    }
    return document;
}

const std::expected<Document, Error>& bundled()
{
    static const std::expected<Document, Error> document = []() -> std::expected<Document, Error> {
        const auto bytes = AppResources::read("THIRD_PARTY_NOTICES.json");
        if (!bytes) {
            return std::unexpected(Error{Error::Kind::resourceMissing, {}});
        }
        return load(*bytes);
    }();
    return document;
}

}  // namespace ThirdPartyNotices
