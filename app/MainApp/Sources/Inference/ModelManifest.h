#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The built-in list of third-party models the application may download and run, each pinned to
// one release with every file's size and digest.
namespace ModelManifest {

struct Artifact {
    std::string sourcePath;
    std::string installPath;
    std::int64_t bytes = 0;
    std::string sha256;
    std::string repository;
    std::string revision;
    friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct License {
    std::string identifier;
    std::string canonicalURL;
    std::string requiredNotice;
    std::string attribution;
    std::string redistributionConditions;
    std::string acceptableUseRestrictions;
    std::string gatedTermsAcceptanceEvidence;
    friend bool operator==(const License&, const License&) = default;
};

struct Review {
    std::string sourceCardSnapshot;
    std::string reviewDate;
    std::string reviewer;
    std::string securityNotes;
    std::string releaseDecision;
    friend bool operator==(const Review&, const Review&) = default;
};

struct Runtime {
    std::optional<std::string> path;  // relative to the install folder
    std::string kind;
    std::optional<std::string> version;
    std::optional<std::string> encoderPrecision;
    friend bool operator==(const Runtime&, const Runtime&) = default;
};

struct Display {
    std::string slot;
    std::string label;
    std::string sizeGB;
    std::optional<std::int64_t> maxContextTokens;
    std::optional<std::string> pooling;
    friend bool operator==(const Display&, const Display&) = default;
};

struct Model {
    std::string stableID;
    Runtime runtime;
    std::string modelReleaseID;
    std::string feature;
    std::string role;
    bool shipped = false;
    bool reachable = true;
    std::string status = "retained";
    std::string parent;
    std::string converter;
    std::string downloadRepository;
    std::string revision;
    std::vector<Artifact> artifacts;
    License license;
    Review review;
    std::optional<Display> display;
    friend bool operator==(const Model&, const Model&) = default;
};

struct Exclusion {
    std::string stableID;
    std::string feature;
    std::string status;
    bool reachable = false;
    std::string reason;
    friend bool operator==(const Exclusion&, const Exclusion&) = default;
};

struct Error {
    enum class Kind {
        invalid,          // a rule is broken; `detail` is the reason
        resourceMissing,  // the document is not among the resources
        unreadable,       // the file could not be read; `detail` says why
        undecodable,      // not JSON, or a required key is missing or of the wrong type
    };
    Kind kind = Kind::invalid;
    std::string detail;

    std::string userMessage() const;
    friend bool operator==(const Error&, const Error&) = default;
};

struct Document {
    std::int64_t schemaVersion = 1;
    std::string catalogID;
    std::string reviewDate;
    std::vector<Model> models;
    std::vector<Exclusion> exclusions;

    // The first broken rule, in document order, or nothing.
    std::expected<void, Error> validate() const;
    const Model* model(std::string_view stableID) const;

    friend bool operator==(const Document&, const Document&) = default;
};

std::expected<Document, Error> decode(std::string_view json);
// Decodes and validates.
std::expected<Document, Error> load(std::string_view json);

// The relative path rule; the reason when the path fails it.
std::optional<std::string> relativePathProblem(std::string_view path, std::string_view context);

// The shipped manifest, loaded and validated once per process; an error when it cannot be.
const std::expected<Document, Error>& shipped();

}  // namespace ModelManifest

// The application's resource documents: Qt resources, or a folder named by
// TALLYHOLLOW_RESOURCE_DIR in their place (tests use it).
namespace AppResources {

inline constexpr const char* folderVariable = "TALLYHOLLOW_RESOURCE_DIR";

// The document's bytes, or nothing when there is no such resource.
std::optional<std::string> read(std::string_view name);

}  // namespace AppResources
