#include "Meetings/Database/MeetingSearch.h"

#include "Meetings/Database/TextTrimming.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <ostream>

namespace {

icu::UnicodeString toUnicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The user-perceived characters of a text as UTF-16 [start, end) pairs.
std::vector<std::pair<std::int32_t, std::int32_t>> clustersOf(const icu::UnicodeString& text)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> clusters;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        for (std::int32_t i = 0; i < text.length();) {
            const std::int32_t next = text.moveIndex32(i, 1);
            clusters.emplace_back(i, next);
            i = next;
        }
        return clusters;
    }
    breaks->setText(text);
    std::int32_t start = breaks->first();
    for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
        clusters.emplace_back(start, end);
        start = end;
    }
    return clusters;
}

bool isWhitespaceCluster(const icu::UnicodeString& text, std::pair<std::int32_t, std::int32_t> cluster)
{
    return u_isUWhiteSpace(text.char32At(cluster.first));
}

bool isWordCluster(const icu::UnicodeString& text, std::pair<std::int32_t, std::int32_t> cluster)
{
    const UChar32 c = text.char32At(cluster.first);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

constexpr UChar startMark = 0xFFF9;
constexpr UChar endMark = 0xFFFB;

bool isCluster(const icu::UnicodeString& text, std::pair<std::int32_t, std::int32_t> cluster, UChar mark)
{
    return cluster.second - cluster.first == 1 && text.charAt(cluster.first) == mark;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    for (std::size_t found = text.find(from); found != std::string::npos; found = text.find(from, position)) {
        out.append(text, position, found - position);
        out.append(to);
        position = found + from.size();
    }
    out.append(text, position);
    text = std::move(out);
}

}  // namespace

std::string_view toString(MeetingSearchField field)
{
    switch (field) {
    case MeetingSearchField::title:
        return "title";
    case MeetingSearchField::protocolDoc:
        return "protocol";
    case MeetingSearchField::transcript:
        return "transcript";
    }
    return {};
}

std::optional<MeetingSearchField> meetingSearchFieldFromString(std::string_view text)
{
    for (const MeetingSearchField field :
         {MeetingSearchField::title, MeetingSearchField::protocolDoc, MeetingSearchField::transcript}) {
        if (toString(field) == text) {
            return field;
        }
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, MeetingSearchField field)
{
    return os << toString(field);
}

std::optional<MeetingSearchMatchExpression> MeetingSearchMatchExpression::from(std::string_view userText)
{
    const icu::UnicodeString text = toUnicode(userText);
    MeetingSearchMatchExpression expression;
    std::int32_t tokenStart = -1;
    std::int32_t tokenEnd = -1;
    const auto flush = [&] {
        if (tokenStart >= 0) {
            expression.tokens.push_back(toUtf8(text.tempSubString(tokenStart, tokenEnd - tokenStart)));
        }
        tokenStart = -1;
    };
    for (const auto& cluster : clustersOf(text)) {
        if (isWordCluster(text, cluster)) {
            if (tokenStart < 0) {
                tokenStart = cluster.first;
            }
            tokenEnd = cluster.second;
        } else {
            flush();
        }
    }
    flush();
    if (expression.tokens.empty()) {
        return std::nullopt;
    }
    // A token never holds a double quote, so quoting needs no escaping.
    for (std::size_t i = 0; i < expression.tokens.size(); ++i) {
        if (i > 0) {
            expression.sql += ' ';
        }
        expression.sql += '"' + expression.tokens[i] + '"';
    }
    expression.sql += '*';
    return expression;
}

MeetingSearchTarget MeetingSearchResult::searchTarget() const
{
    const MeetingSearchField field = snippets.empty() ? bestField : snippets.front().field;
    switch (field) {
    case MeetingSearchField::title:
        return MeetingSearchTarget::titleOnly();
    case MeetingSearchField::protocolDoc:
        return MeetingSearchTarget::protocolDocument();
    case MeetingSearchField::transcript:
        break;
    }
    for (const MeetingSearchSnippet& snippet : snippets) {
        if (snippet.field == MeetingSearchField::transcript) {
            return MeetingSearchTarget::transcript(snippet.turnIndex);
        }
    }
    return MeetingSearchTarget::transcript(std::nullopt);
}

namespace MeetingSearch {

std::string collapsingWhitespace(std::string_view input)
{
    const icu::UnicodeString text = toUnicode(input);
    icu::UnicodeString out;
    bool pendingSpace = false;
    for (const auto& cluster : clustersOf(text)) {
        if (isWhitespaceCluster(text, cluster)) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) {
            out.append(UChar(0x20));
            pendingSpace = false;
        }
        out.append(text, cluster.first, cluster.second - cluster.first);
    }
    return toUtf8(out);
}

std::string strippingMarkup(std::string_view input)
{
    std::string text(input);
    for (const std::string_view marker : {"**", "__", "```", "`", "~~", "---"}) {
        replaceAll(text, marker, "");
    }
    std::string joined;
    std::size_t position = 0;
    while (position <= text.size()) {
        std::size_t space = text.find(' ', position);
        if (space == std::string::npos) {
            space = text.size();
        }
        const std::string_view piece(text.data() + position, space - position);
        const bool onlyMarkup = piece.find_first_not_of("#>-*+=|") == std::string_view::npos;
        if (!piece.empty() && !onlyMarkup) {
            if (!joined.empty()) {
                joined += ' ';
            }
            joined.append(piece);
        }
        position = space + 1;
    }
    // A list of quoted names in brackets reads as the names separated by commas.
    replaceAll(joined, "[\"", "");
    replaceAll(joined, "\"]", "");
    replaceAll(joined, "\",\"", ", ");
    replaceAll(joined, "[", "");
    replaceAll(joined, "]", "");
    return std::string(texttrim::trimBlanks(joined));
}

std::string trimmingLeadingContext(std::string_view input, std::size_t characters)
{
    const icu::UnicodeString text = toUnicode(input);
    const auto clusters = clustersOf(text);
    std::size_t marker = 0;
    while (marker < clusters.size() && !isCluster(text, clusters[marker], startMark)) {
        ++marker;
    }
    if (marker == clusters.size() || marker <= characters) {
        return std::string(input);
    }
    std::size_t keep = marker - characters;
    for (std::size_t i = keep; i < marker; ++i) {
        if (isWhitespaceCluster(text, clusters[i])) {
            keep = i + 1;
            break;
        }
    }
    icu::UnicodeString out(UChar(0x2026));
    const std::int32_t from = keep < clusters.size() ? clusters[keep].first : text.length();
    out.append(text, from, text.length() - from);
    return toUtf8(out);
}

std::pair<std::string, std::vector<TextRange>> parseMarkedSnippet(std::string_view input)
{
    const icu::UnicodeString text = toUnicode(input);
    icu::UnicodeString out;
    std::vector<TextRange> ranges;
    std::int64_t open = -1;  // start of the open match, -1 when none
    for (const auto& cluster : clustersOf(text)) {
        if (isCluster(text, cluster, startMark)) {
            open = out.length();
            continue;
        }
        if (isCluster(text, cluster, endMark)) {
            if (open >= 0 && open < out.length()) {
                ranges.push_back({open, out.length()});
            }
            open = -1;
            continue;
        }
        out.append(text, cluster.first, cluster.second - cluster.first);
    }
    return {toUtf8(out), std::move(ranges)};
}

std::pair<std::string, std::vector<TextRange>> cleanExcerpt(std::string_view excerpt)
{
    return parseMarkedSnippet(trimmingLeadingContext(strippingMarkup(collapsingWhitespace(excerpt)), 26));
}

double rankScore(double bestBM25, MeetingSearchField strongest, jsonenc::Timestamp startedAt, jsonenc::Timestamp now)
{
    const double ageDays = std::chrono::duration<double>(now - startedAt).count() / 86400.0;
    const double recency = ageDays >= 0 ? 2.0 * std::exp(-ageDays / 30.0) : 2.0;
    const double weight = strongest == MeetingSearchField::title ? 3.0
        : strongest == MeetingSearchField::protocolDoc           ? 1.5
                                                                 : 1.0;
    return recency - bestBM25 * weight;
}

}  // namespace MeetingSearch
