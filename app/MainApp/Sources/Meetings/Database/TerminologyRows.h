#pragma once

#include "Meetings/Database/Workspace.h"
#include "Support/Database/Connection.h"
#include "Support/JsonEncoding.h"

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One recognised spelling of a dictionary term.
struct TerminologyVariant {
    std::string id;
    std::string text;
    friend bool operator==(const TerminologyVariant&, const TerminologyVariant&) = default;
};

// A dictionary term: its correct form and the spellings recognition produces instead, in
// stored order.
struct TerminologyEntry {
    std::string id;
    std::string canonicalText;
    std::vector<TerminologyVariant> variants;
    friend bool operator==(const TerminologyEntry&, const TerminologyEntry&) = default;
};

// A stored entry as every caller receives it.
struct TerminologyEntryRow {
    TerminologyEntry entry;
    bool isEnabled = true;  // false: paused
    jsonenc::Timestamp createdAt {};
    jsonenc::Timestamp updatedAt {};
    friend bool operator==(const TerminologyEntryRow&, const TerminologyEntryRow&) = default;
};

// One row of `terminology_entry`.
struct TerminologyEntryDatabaseRow {
    std::string id;
    std::string canonicalText;
    bool isEnabled = true;
    jsonenc::Timestamp createdAt {};
    jsonenc::Timestamp updatedAt {};
    std::string workspaceID;
    friend bool operator==(const TerminologyEntryDatabaseRow&, const TerminologyEntryDatabaseRow&) = default;

    static std::expected<TerminologyEntryDatabaseRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
};

// One row of `terminology_variant`.
struct TerminologyVariantDatabaseRow {
    std::string id;
    std::string entryID;
    std::string text;
    std::string normalizedText;
    jsonenc::Timestamp createdAt {};
    std::string workspaceID;
    friend bool operator==(const TerminologyVariantDatabaseRow&, const TerminologyVariantDatabaseRow&) = default;

    static std::expected<TerminologyVariantDatabaseRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
};

// The refusals of dictionary writes. No sentence of its own: each caller words it.
struct TerminologyPersistenceError {
    enum class Kind {
        duplicateCanonicalText,
        variantConflict,
        emptyCanonicalText,
        emptyVariantText,
        duplicateVariant,
        invalidRememberedCorrection,
    };
    Kind kind = Kind::duplicateVariant;
    std::string variantText;  // variantConflict
    std::string existingCanonicalText;  // duplicateCanonicalText, variantConflict

    static TerminologyPersistenceError of(Kind kind) { return {kind, {}, {}}; }
    friend bool operator==(const TerminologyPersistenceError&, const TerminologyPersistenceError&) = default;
};

std::string_view toString(TerminologyPersistenceError::Kind kind);
std::ostream& operator<<(std::ostream& os, TerminologyPersistenceError::Kind kind);

// An entry that passed every text check and is about to be written.
struct PreparedTerminologyEntry {
    TerminologyEntryRow row;
    std::vector<TerminologyVariantDatabaseRow> variants;  // the order of row.entry.variants
    WorkspaceID workspace;
};

// A link of a correction to the dictionary, as read before a take-over cleared it.
struct TerminologyCorrectionLink {
    std::string id;
    std::optional<std::string> terminologyEntryID;
    std::optional<std::string> terminologyVariantID;
    friend bool operator==(const TerminologyCorrectionLink&, const TerminologyCorrectionLink&) = default;
};

// What a take-over removed: enough to put it back.
struct TakenTerminology {
    TerminologyVariantDatabaseRow variant;
    std::optional<TerminologyEntryDatabaseRow> entry;  // when the variant was its last
    std::vector<TerminologyCorrectionLink> links;  // other meetings' corrections, before
    friend bool operator==(const TakenTerminology&, const TakenTerminology&) = default;
};

struct MergedTerminologyEntry {
    TerminologyEntryRow row;
    std::vector<std::string> requestedVariantIDs;  // per requested variant, the stored id carrying it
    bool created = false;
    std::vector<std::string> insertedVariantIDs;
    bool reenabled = false;
    std::optional<TakenTerminology> taken;
    friend bool operator==(const MergedTerminologyEntry&, const MergedTerminologyEntry&) = default;
};

// The text rules of the dictionary, over UTF-8.
namespace terminologytext {

// NFKC (compatibility composition).
std::string nfkc(std::string_view text);
// White space and line breaks cut from both ends.
std::string trimmed(std::string_view text);
// A canonical text is NFKC and trimmed; a variant trimmed only. Empty is refused.
std::expected<std::string, TerminologyPersistenceError> validTermText(std::string_view text, bool isCanonical);
// The key of every variant comparison: NFKC, full lower-case mapping, white-space runs
// collapsed to one space and dropped at the ends.
std::string normalizedVariantText(std::string_view text);
// Two entries are one when these are equal: NFKC, trimmed; case counts.
std::string canonicalIdentity(std::string_view canonicalText);

}  // namespace terminologytext
