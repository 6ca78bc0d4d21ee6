#include "Search/SearchSnippetFormatting.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <vector>

namespace SearchSnippetFormatting {

namespace {

// The text with [start, end) UTF-16 spans wrapped in `open`/`close`; overlapping spans style
// their union.
QString styled(const QString& text, std::vector<std::pair<qsizetype, qsizetype>> spans, const QString& open,
               const QString& close)
{
    std::vector<bool> marked(std::size_t(text.size()), false);
    for (const auto& [start, end] : spans) {
        for (qsizetype i = start; i < end; ++i) {
            marked[std::size_t(i)] = true;
        }
    }
    QString out;
    bool inside = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (marked[std::size_t(i)] != inside) {
            out += inside ? close : open;
            inside = !inside;
        }
        out += text.mid(i, 1).toHtmlEscaped();
    }
    if (inside) {
        out += close;
    }
    return out;
}

}  // namespace

QString highlighted(const MeetingSearchSnippet& snippet)
{
    const QString text = QString::fromStdString(snippet.text);
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    for (const TextRange& range : snippet.matchRanges) {
        if (range.start < 0 || range.end > text.size() || range.start >= range.end) {
            continue;
        }
        // A bound inside a surrogate pair is no position of the text.
        const auto splitsPair = [&](std::int64_t at) {
            return at > 0 && at < text.size() && text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate();
        };
        if (splitsPair(range.start) || splitsPair(range.end)) {
            continue;
        }
        spans.emplace_back(range.start, range.end);
    }
    return styled(text, std::move(spans), QStringLiteral("<b>"), QStringLiteral("</b>"));
}

QString highlightedTitle(const QString& title, const QString& query)
{
    const auto expression = MeetingSearchMatchExpression::from(query.toStdString());
    if (!expression || title.isEmpty()) {
        return title.toHtmlEscaped();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (U_FAILURE(status) || !rules) {
        return title.toHtmlEscaped();
    }
    rules->setStrength(icu::Collator::PRIMARY);  // case and accents ignored
    const icu::UnicodeString target(reinterpret_cast<const UChar*>(title.utf16()), std::int32_t(title.size()));
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    for (const std::string& token : expression->tokens) {
        status = U_ZERO_ERROR;
        icu::StringSearch search(icu::UnicodeString::fromUTF8(token), target, rules, nullptr, status);
        if (U_FAILURE(status)) {
            continue;
        }
        for (std::int32_t at = search.first(status); U_SUCCESS(status) && at != USEARCH_DONE; at = search.next(status)) {
            spans.emplace_back(at, at + search.getMatchedLength());
        }
    }
    return styled(title, std::move(spans), QStringLiteral("<u>"), QStringLiteral("</u>"));
}

QString timestampLabel(double seconds)
{
    const long long total = std::llround(seconds);  // halves away from zero
    if (total < 3600) {
        return QString::asprintf("%02lld:%02lld", total / 60, total % 60);
    }
    return QString::asprintf("%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
}

}  // namespace SearchSnippetFormatting
