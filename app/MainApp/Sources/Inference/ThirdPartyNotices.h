#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The bundled list of components from other authors with their licences and notices, shown
// by the open-source notices window. Produced at build time; the application only reads it.
namespace ThirdPartyNotices {

struct GeneratedFrom {
    std::string modelManifestPath;
    std::string modelManifestSHA256;
    std::string inventoryPath;
    std::string inventorySHA256;
    std::string packageResolvedPath;
    std::string packageResolvedSHA256;
    std::map<std::string, std::string> sourceDigests;
    friend bool operator==(const GeneratedFrom&, const GeneratedFrom&) = default;
};

struct AdditionalNotice {
    std::string id;
    std::string title;
    std::string text;
    std::optional<std::string> licenseID;
    std::optional<std::string> canonicalURL;
    std::optional<std::string> licenseText;
    friend bool operator==(const AdditionalNotice&, const AdditionalNotice&) = default;
};

struct Entry {
    std::string id;
    std::string kind;
    std::string displayName;
    std::string sourceURL;
    std::optional<std::string> revision;
    std::string licenseID;
    std::string canonicalURL;
    std::string licenseText;
    std::string copyright;
    std::string attribution;
    std::string modificationNote;
    std::string conversionNote;
    std::string disclaimer;
    std::string sourceDescription;
    std::string feature;
    std::string role;
    std::string requiredNotice;
    std::string redistributionConditions;
    std::string acceptableUseRestrictions;
    std::string gatedTermsAcceptanceEvidence;
    std::vector<AdditionalNotice> additionalNotices;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Error {
    enum class Kind { unreadable, invalid, resourceMissing };
    Kind kind = Kind::invalid;
    std::string reason;

    std::string userMessage() const;
    friend bool operator==(const Error&, const Error&) = default;
};

struct Document {
    std::int64_t schemaVersion = 1;
    GeneratedFrom generatedFrom;
    std::vector<Entry> entries;

    std::expected<void, Error> validate() const;
    friend bool operator==(const Document&, const Document&) = default;
};

// Decodes and validates.
std::expected<Document, Error> load(std::string_view json);
// The bundled document, loaded once per process.
const std::expected<Document, Error>& bundled();

}  // namespace ThirdPartyNotices
