#include "Meetings/Database/AssistantCursorCodec.h"

#include "Support/Digest.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

namespace AssistantCursorCodec {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string cursorOf(const nlohmann::json& document)
{
    std::string text;
    try {
        text = document.dump();  // std::map keys: sorted; no indentation: compact
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    std::string encoded = base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    std::string out;
    out.reserve(encoded.size());
    for (const char c : encoded) {
        if (c == '+') {
            out += '-';
        } else if (c == '/') {
            out += '_';
        } else if (c != '=') {
            out += c;
        }
    }
    return out;
}

std::optional<nlohmann::json> documentOf(std::string_view cursor)
{
    if (cursor.empty() || cursor.size() > maximumLength) {
        return std::nullopt;
    }
    std::string text(cursor);
    for (char& c : text) {
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    text.append((4 - text.size() % 4) % 4, '=');
    const auto bytes = fromBase64(text);
    if (!bytes) {
        return std::nullopt;
    }
    auto document = vocalbrook::parseJson(bytes->begin(), bytes->end());
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    return document;
}

std::optional<std::int64_t> integer(const nlohmann::json& document, const char* key)
{
    const auto found = document.find(key);
    if (found == document.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

std::optional<std::string> text(const nlohmann::json& document, const char* key)
{
    const auto found = document.find(key);
    if (found == document.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Present and not null must be the right type; absent or null is none.
template <class T, class Read>
std::optional<std::optional<T>> optional(const nlohmann::json& document, const char* key, Read read)
{
    const auto found = document.find(key);
    if (found == document.end() || found->is_null()) {
        return std::optional<T>();
    }
    auto value = read(*found);
    if (!value) {
        return std::nullopt;
    }
    return std::optional<T>(*value);
}

}  // namespace

std::string base64(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t chunk = std::uint32_t(bytes[i]) << 16
            | (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0)
            | (i + 2 < bytes.size() ? std::uint32_t(bytes[i + 2]) : 0);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t chunk = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only at the very end, at most two, never before a digit.
                if (i + 4 != text.size() || j < 2) {
                    return std::nullopt;
                }
                ++padding;
                chunk <<= 6;
                continue;
            }
            const auto position = alphabet.find(c);
            if (position == std::string_view::npos || padding > 0) {
                return std::nullopt;
            }
            chunk = (chunk << 6) | std::uint32_t(position);
        }
        // Bits below the last full byte must be zero, so one text means one value.
        if ((padding == 1 && (chunk & 0xFF) != 0) || (padding == 2 && (chunk & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        bytes.push_back(std::uint8_t(chunk >> 16));
        if (padding < 2) {
            bytes.push_back(std::uint8_t(chunk >> 8));
        }
        if (padding < 1) {
            bytes.push_back(std::uint8_t(chunk));
        }
    }
    return bytes;
}

std::string encode(const AssistantTranscriptCursorPayload& payload)
{
    nlohmann::json document = {{"slug", payload.slug},
                               {"transcriptRevision", payload.transcriptRevision},
                               {"offset", payload.offset}};
    if (payload.endOffset) {
        document["endOffset"] = *payload.endOffset;
    }
    return cursorOf(document);
}

std::string encode(const AssistantSearchCursorPayload& payload)
{
    nlohmann::json document = {{"queryDigest", payload.queryDigest},
                               {"workspace", payload.workspace},
                               {"field", payload.field},
                               {"offset", payload.offset}};
    if (payload.startedAfter) {
        document["startedAfter"] = *payload.startedAfter;
    }
    if (payload.startedBefore) {
        document["startedBefore"] = *payload.startedBefore;
    }
    return cursorOf(document);
}

std::optional<AssistantTranscriptCursorPayload> decodeTranscript(std::string_view cursor)
{
    const auto document = documentOf(cursor);
    if (!document) {
        return std::nullopt;
    }
    auto slug = text(*document, "slug");
    const auto revision = integer(*document, "transcriptRevision");
    const auto offset = integer(*document, "offset");
    const auto end = optional<std::int64_t>(*document, "endOffset", [](const nlohmann::json& value) {
        return value.is_number_integer() ? std::optional<std::int64_t>(value.get<std::int64_t>()) : std::nullopt;
    });
    if (!slug || !revision || !offset || !end) {
        return std::nullopt;
    }
    return AssistantTranscriptCursorPayload {std::move(*slug), *revision, *offset, *end};
}

std::optional<AssistantSearchCursorPayload> decodeSearch(std::string_view cursor)
{
    const auto document = documentOf(cursor);
    if (!document) {
        return std::nullopt;
    }
    const auto number = [](const nlohmann::json& value) {
        return value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
    };
    auto queryDigest = text(*document, "queryDigest");
    auto workspace = text(*document, "workspace");
    auto field = text(*document, "field");
    const auto offset = integer(*document, "offset");
    const auto after = optional<double>(*document, "startedAfter", number);
    const auto before = optional<double>(*document, "startedBefore", number);
    if (!queryDigest || !workspace || !field || !offset || !after || !before) {
        return std::nullopt;
    }
    return AssistantSearchCursorPayload {std::move(*queryDigest), std::move(*workspace), *after, *before,
                                         std::move(*field), *offset};
}

std::string digest(std::string_view query)
{
    return digest::sha256Hex(query);
}

bool sameInstant(std::optional<double> payload, std::optional<double> request)
{
    if (!payload || !request) {
        return !payload && !request;
    }
    return std::abs(*payload - *request) < 0.000001;
}

std::expected<AssistantTranscriptCursorPayload, TranscriptCursorRefusal> checkTranscript(
    std::string_view cursor, std::string_view slug, std::int64_t currentRevision, std::int64_t turnCount)
{
    const auto invalid = std::unexpected(TranscriptCursorRefusal::invalidCursor);
    auto payload = decodeTranscript(cursor);
    if (!payload || payload->slug != slug || payload->offset < 0) {
        return invalid;
    }
    if (payload->transcriptRevision != currentRevision) {
        return std::unexpected(TranscriptCursorRefusal::staleSearchHit);
    }
    if (payload->offset > turnCount || (payload->endOffset && *payload->endOffset < payload->offset)) {
        return invalid;
    }
    return std::move(*payload);
}

std::optional<AssistantSearchCursorPayload> checkSearch(std::string_view cursor, std::string_view query,
                                                        const WorkspaceID& workspace, std::optional<double> startedAfter,
                                                        std::optional<double> startedBefore, MeetingSearchField field)
{
    auto payload = decodeSearch(cursor);
    if (!payload || payload->queryDigest != digest(query) || payload->workspace != workspace.rawValue
        || payload->field != toString(field) || payload->offset < 0 || payload->offset > maximumSearchOffset
        || !sameInstant(payload->startedAfter, startedAfter) || !sameInstant(payload->startedBefore, startedBefore)) {
        return std::nullopt;
    }
    return payload;
}

}  // namespace AssistantCursorCodec
