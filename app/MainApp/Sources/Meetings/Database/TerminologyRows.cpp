#include "Meetings/Database/TerminologyRows.h"

#include "Meetings/Database/RowCoding.h"
#include "Meetings/Database/TextTrimming.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <ostream>

std::expected<TerminologyEntryDatabaseRow, DatabaseError> TerminologyEntryDatabaseRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    TerminologyEntryDatabaseRow value;
    value.id = r.text("id");
    value.canonicalText = r.text("canonical_text");
    value.isEnabled = r.flag("is_enabled");
    value.createdAt = r.date("created_at");
    value.updatedAt = r.date("updated_at");
    value.workspaceID = r.text("workspace_id");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return value;
}

std::expected<void, DatabaseError> TerminologyEntryDatabaseRow::insert(Connection& connection) const
{
    const auto done = connection.run(
        "INSERT INTO terminology_entry (id, canonical_text, is_enabled, created_at, updated_at, workspace_id)\n"
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, canonicalText, std::int64_t {isEnabled ? 1 : 0}, rowcoding::date(createdAt), rowcoding::date(updatedAt),
         workspaceID});
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

std::expected<TerminologyVariantDatabaseRow, DatabaseError> TerminologyVariantDatabaseRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    TerminologyVariantDatabaseRow value;
    value.id = r.text("id");
    value.entryID = r.text("entry_id");
    value.text = r.text("text");
    value.normalizedText = r.text("normalized_text");
    value.createdAt = r.date("created_at");
    value.workspaceID = r.text("workspace_id");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return value;
}

std::expected<void, DatabaseError> TerminologyVariantDatabaseRow::insert(Connection& connection) const
{
    const auto done = connection.run(
        "INSERT INTO terminology_variant (id, entry_id, text, normalized_text, created_at, workspace_id)\n"
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, entryID, text, normalizedText, rowcoding::date(createdAt), workspaceID});
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

std::string_view toString(TerminologyPersistenceError::Kind kind)
{
    using Kind = TerminologyPersistenceError::Kind;
    switch (kind) {
    case Kind::duplicateCanonicalText:
        return "duplicateCanonicalText";
    case Kind::variantConflict:
        return "variantConflict";
    case Kind::emptyCanonicalText:
        return "emptyCanonicalText";
    case Kind::emptyVariantText:
        return "emptyVariantText";
    case Kind::duplicateVariant:
        return "duplicateVariant";
    case Kind::invalidRememberedCorrection:
        return "invalidRememberedCorrection";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, TerminologyPersistenceError::Kind kind)
{
    return os << toString(kind);
}

namespace terminologytext {

namespace {

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString nfkcOf(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || !form) {
        return text;
    }
    icu::UnicodeString out = form->normalize(text, status);
    return U_FAILURE(status) ? text : out;
}

}  // namespace

std::string nfkc(std::string_view text)
{
    return utf8(nfkcOf(unicode(text)));
}

std::string trimmed(std::string_view text)
{
    return std::string(texttrim::trimWhitespaceAndNewlines(text));
}

std::expected<std::string, TerminologyPersistenceError> validTermText(std::string_view text, bool isCanonical)
{
    std::string value = isCanonical ? trimmed(nfkc(text)) : trimmed(text);
    if (value.empty()) {
        return std::unexpected(TerminologyPersistenceError::of(
            isCanonical ? TerminologyPersistenceError::Kind::emptyCanonicalText
                        : TerminologyPersistenceError::Kind::emptyVariantText));
    }
    return value;
}

std::string normalizedVariantText(std::string_view text)
{
    icu::UnicodeString folded = nfkcOf(unicode(trimmed(text)));
    folded.toLower(icu::Locale::getRoot());
    icu::UnicodeString joined;
    icu::UnicodeString piece;
    for (std::int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        i = folded.moveIndex32(i, 1);
        if (u_isUWhiteSpace(c)) {
            if (!piece.isEmpty()) {
                if (!joined.isEmpty()) {
                    joined.append(UChar(0x20));
                }
                joined.append(piece);
                piece.remove();
            }
            continue;
        }
        piece.append(c);
    }
    if (!piece.isEmpty()) {
        if (!joined.isEmpty()) {
            joined.append(UChar(0x20));
        }
        joined.append(piece);
    }
    return utf8(joined);
}

std::string canonicalIdentity(std::string_view canonicalText)
{
    return trimmed(nfkc(canonicalText));
}

}  // namespace terminologytext
