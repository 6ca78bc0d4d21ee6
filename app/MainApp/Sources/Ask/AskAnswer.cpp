#include "Ask/AskAnswer.h"

#include "Support/DecimalInteger.h"
#include "Support/Text/UnicodeText.h"

#include <QString>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

std::string_view rawValue(AskConfidence confidence)
{
    switch (confidence) {
    case AskConfidence::confident:
        return "confident";
    case AskConfidence::uncertain:
        return "uncertain";
    case AskConfidence::noAnswer:
        return "noAnswer";
    }
    return "noAnswer";
}

std::optional<AskConfidence> askConfidenceFromRawValue(std::string_view text)
{
    for (const AskConfidence c : {AskConfidence::confident, AskConfidence::uncertain, AskConfidence::noAnswer}) {
        if (rawValue(c) == text) {
            return c;
        }
    }
    return std::nullopt;
}

std::string AskCitation::clock(double seconds)
{
    const double rounded = std::round(seconds);  // halves away from zero
    const long long whole = std::isfinite(rounded) ? (long long)rounded : 0;
    char buffer[64];
    if (whole < 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, std::llabs(whole % 60));
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", whole / 3600, (whole % 3600) / 60, whole % 60);
    }
    return buffer;
}

std::optional<std::int64_t> askMarkerNumber(std::string_view inside)
{
    return parseDecimalInteger(inside);
}

std::vector<AskAnswerSegment> AskAnswer::segments() const
{
    std::map<std::int64_t, const AskCitation*> byNumber;
    for (const AskCitation& citation : citations) {
        byNumber.emplace(citation.number, &citation);
    }
    std::vector<AskAnswerSegment> out;
    std::string pending;
    std::string_view remaining = text;
    for (;;) {
        const auto open = remaining.find('[');
        if (open == std::string_view::npos) {
            break;
        }
        const auto close = remaining.find(']', open);
        if (close == std::string_view::npos) {
            break;
        }
        pending += remaining.substr(0, open);
        const auto number = askMarkerNumber(remaining.substr(open + 1, close - open - 1));
        const auto found = number ? byNumber.find(*number) : byNumber.end();
        if (found != byNumber.end()) {
            if (!pending.empty()) {
                out.push_back(AskAnswerSegment::plain(std::exchange(pending, {})));
            }
            out.push_back(AskAnswerSegment::cited(*found->second));
        } else {
            pending += remaining.substr(open, close - open + 1);
        }
        remaining.remove_prefix(close + 1);
    }
    pending += remaining;
    if (!pending.empty()) {
        out.push_back(AskAnswerSegment::plain(std::move(pending)));
    }
    return out;
}

AskAnswer::Split AskAnswer::splitLeadingPunctuation(std::string_view text)
{
    std::int32_t i = 0;
    const auto length = std::int32_t(text.size());
    while (i < length) {
        std::int32_t next = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), next, length, c);
        if (c < 0 || !(u_ispunct(c) || unicodetext::isWhitespaceOrNewline(char32_t(c)))) {
            break;
        }
        i = next;
    }
    return {std::string(text.substr(0, std::size_t(i))), std::string(text.substr(std::size_t(i)))};
}

std::vector<AskAnswer::Claim> AskAnswer::claims() const
{
    std::vector<Claim> out;
    std::vector<AskCitation> pendingCitations;
    std::string buffer;
    const auto closeClaim = [&](const std::string& trailing) {
        const std::string claimText = unicodetext::trimmed(unicodetext::trimmed(buffer) + trailing);
        buffer.clear();
        if (claimText.empty() && pendingCitations.empty()) {
            return;
        }
        out.push_back({std::int64_t(out.size()), claimText, std::exchange(pendingCitations, {})});
    };
    for (const AskAnswerSegment& segment : segments()) {
        if (segment.isCitation) {
            pendingCitations.push_back(segment.citation);
        } else if (!pendingCitations.empty()) {
            const Split split = splitLeadingPunctuation(segment.text);
            closeClaim(split.leading);
            buffer = split.rest;
        } else {
            buffer += segment.text;
        }
    }
    closeClaim({});
    return out;
}

namespace AskProvenance {

std::string host(std::string_view endpoint)
{
    const QUrl url(QString::fromUtf8(endpoint.data(), qsizetype(endpoint.size())), QUrl::StrictMode);
    const QString found = url.isValid() ? url.host() : QString();
    return found.isEmpty() ? std::string(endpoint) : found.toStdString();
}

std::string line(AskProvider provider, std::string_view model, std::string_view endpoint,
                 AskProvider embeddingProvider, std::string_view embeddingEndpoint)
{
    if (provider == AskProvider::builtIn) {
        if (embeddingProvider == AskProvider::builtIn) {
            return "AI answers on this computer · transcripts never leave the device";
        }
        // Excerpts still travel for search: saying they never leave would be untrue.
        return "AI answers on this computer · meeting excerpts are sent to " + host(embeddingEndpoint) + " for search";
    }
    return "AI answers via " + host(endpoint) + " · " + (model.empty() ? std::string("no model selected") : std::string(model)) +
           " · meeting excerpts are sent to this endpoint";
}

std::string footer(std::int64_t meetingsRead, AskProvider provider)
{
    return "From " + (meetingsRead == 1 ? std::string("1 meeting") : std::to_string(meetingsRead) + " meetings") + " · " +
           (provider == AskProvider::builtIn ? "answered on this computer" : "answered by an external API");
}

}  // namespace AskProvenance
