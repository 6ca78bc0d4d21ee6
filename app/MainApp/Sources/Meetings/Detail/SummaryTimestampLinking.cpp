#include "Meetings/Detail/SummaryTimestampLinking.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace SummaryTimestampLinks {

namespace {

bool isHorizontalSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    // Also the UTF-8 no-break space, which summaries carry around dashes now and then.
    for (;;) {
        if (!text.empty() && isHorizontalSpace(static_cast<unsigned char>(text.front()))) {
            text.remove_prefix(1);
        } else if (text.starts_with("\xC2\xA0")) {
            text.remove_prefix(2);
        } else if (!text.empty() && isHorizontalSpace(static_cast<unsigned char>(text.back()))) {
            text.remove_suffix(1);
        } else if (text.ends_with("\xC2\xA0")) {
            text.remove_suffix(2);
        } else {
            return text;
        }
    }
}

// The seconds a bracketed text links to: a stamp, or the start of a range "a - b".
std::optional<int> target(std::string_view inner)
{
    if (const auto whole = seconds(inner)) {
        return whole;
    }
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= inner.size();) {
        const std::size_t dash = inner.find('-', start);
        const std::string_view piece = inner.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (dash == std::string_view::npos) {
            break;
        }
        start = dash + 1;
    }
    if (pieces.size() != 2) {
        return std::nullopt;
    }
    const auto first = seconds(trimmed(pieces[0]));
    if (!first || !seconds(trimmed(pieces[1]))) {
        return std::nullopt;
    }
    return first;
}

struct Span {
    std::size_t begin, end;
};

// Byte ranges of fenced code blocks and inline code spans, where brackets are literal text.
std::vector<Span> codeSpans(std::string_view text)
{
    std::vector<Span> spans;
    std::size_t lineStart = 0;
    std::optional<std::pair<std::size_t, std::string>> openFence;  // start, fence text
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        std::size_t indent = 0;
        while (indent < line.size() && indent < 4 && line[indent] == ' ') {
            ++indent;
        }
        const std::string_view body = indent < 4 ? line.substr(indent) : std::string_view {};
        const char fenceChar = !body.empty() && (body[0] == '`' || body[0] == '~') ? body[0] : '\0';
        std::size_t run = 0;
        while (fenceChar && run < body.size() && body[run] == fenceChar) {
            ++run;
        }
        if (openFence) {
            if (run >= openFence->second.size() && body.substr(0, 1) == openFence->second.substr(0, 1)
                && trimmed(body.substr(run)).empty()) {
                spans.push_back({openFence->first, lineEnd});
                openFence.reset();
            }
        } else if (run >= 3) {
            openFence = std::pair {lineStart, std::string(run, fenceChar)};
        } else {
            // Inline spans: a run of backticks closes at the next run of the same length.
            for (std::size_t i = 0; i < line.size();) {
                if (line[i] != '`') {
                    ++i;
                    continue;
                }
                std::size_t open = i;
                while (i < line.size() && line[i] == '`') {
                    ++i;
                }
                const std::size_t length = i - open;
                std::size_t search = i;
                std::optional<std::size_t> close;
                while (search < line.size()) {
                    const std::size_t next = line.find('`', search);
                    if (next == std::string_view::npos) {
                        break;
                    }
                    std::size_t stop = next;
                    while (stop < line.size() && line[stop] == '`') {
                        ++stop;
                    }
                    if (stop - next == length) {
                        close = stop;
                        break;
                    }
                    search = stop;
                }
                if (close) {
                    spans.push_back({lineStart + open, lineStart + *close});
                    i = *close;
                }
            }
        }
        lineStart = lineEnd + 1;
    }
    if (openFence) {
        spans.push_back({openFence->first, text.size()});  // an unclosed fence runs to the end
    }
    return spans;
}

bool insideCode(const std::vector<Span>& spans, std::size_t position)
{
    for (const Span& span : spans) {
        if (position >= span.begin && position < span.end) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> url(long long seconds)
{
    if (seconds < 0) {
        return std::nullopt;
    }
    return "tallyhollow://transcript?t=" + std::to_string(seconds);
}

std::string linkify(std::string_view markdown, std::optional<double> lastTurnSeconds)
{
    if (!lastTurnSeconds || std::isnan(*lastTurnSeconds) || *lastTurnSeconds < 0) {
        return std::string(markdown);
    }
    const std::vector<Span> code = codeSpans(markdown);
    std::string out;
    out.reserve(markdown.size());
    std::size_t cursor = 0;
    for (;;) {
        const std::size_t open = markdown.find('[', cursor);
        if (open == std::string_view::npos) {
            out += markdown.substr(cursor);
            break;
        }
        out += markdown.substr(cursor, open - cursor);
        const std::size_t close = markdown.find(']', open + 1);
        if (close == std::string_view::npos) {
            out += markdown.substr(open);
            break;
        }
        const std::string_view inner = markdown.substr(open + 1, close - open - 1);
        const std::string_view bracketed = markdown.substr(open, close - open + 1);
        const bool escaped = open > 0 && markdown[open - 1] == '\\';
        const bool alreadyLink = close + 1 < markdown.size() && markdown[close + 1] == '(';
        const auto seconds = target(inner);
        const auto link = seconds ? url(*seconds) : std::nullopt;
        if (escaped || alreadyLink || !link || *seconds > *lastTurnSeconds || insideCode(code, open)) {
            out += bracketed;
        } else {
            out += "[\\[";
            out += inner;
            out += "\\]](";
            out += *link;
            out += ')';
        }
        cursor = close + 1;
    }
    return out;
}

std::optional<double> secondsFromURL(std::string_view text)
{
    constexpr std::string_view prefix = "tallyhollow://transcript";
    if (!text.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(prefix.size());
    // The host ends here: anything but a path, query or fragment means a longer host or a port.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
        return std::nullopt;
    }
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    const auto question = rest.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = rest.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        const auto equals = item.find('=');
        if (item.substr(0, equals) == "t") {
            if (equals == std::string_view::npos) {
                return std::nullopt;  // present without a value
            }
            // from_chars: the locale never turns the decimal point into a comma.
            const std::string_view value = item.substr(equals + 1);
            double seconds = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (value.empty() || error != std::errc {} || end != value.data() + value.size() || std::isnan(seconds)
                || seconds < 0) {
                return std::nullopt;
            }
            return seconds;
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

}  // namespace SummaryTimestampLinks
