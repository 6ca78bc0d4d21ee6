#include "Ask/AskAnswerer.h"

#include "Support/Logging.h"
#include "Support/Text/UnicodeText.h"

#include <QDateTime>
#include <QTimeZone>

#include <map>
#include <set>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

TALLYHOLLOW_LOG(askAnswererLog, "AskAnswerer")

namespace {

// Code points of UTF-8 text with their byte offsets.
struct CodePoint {
    char32_t value;
    std::size_t begin;
    std::size_t end;
};

std::vector<CodePoint> codePoints(std::string_view text)
{
    std::vector<CodePoint> points;
    std::int32_t i = 0;
    const auto length = std::int32_t(text.size());
    while (i < length) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        points.push_back({c < 0 ? char32_t(0xFFFD) : char32_t(c), std::size_t(begin), std::size_t(i)});
    }
    return points;
}

bool isLineBreak(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Grapheme clusters (so CR LF is one) as byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> graphemes(std::string_view text)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
    if (U_FAILURE(status)) {
        return ranges;
    }
    iterator->setText(unicode);
    // Map UTF-16 offsets back to UTF-8 byte offsets.
    std::vector<std::size_t> byteAt(std::size_t(unicode.length()) + 1, text.size());
    {
        std::size_t bytes = 0;
        std::int32_t unit = 0;
        for (const CodePoint& point : codePoints(text)) {
            byteAt[std::size_t(unit)] = bytes;
            unit += point.value > 0xFFFF ? 2 : 1;
            bytes = point.end;
        }
    }
    std::int32_t start = iterator->first();
    for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        ranges.emplace_back(byteAt[std::size_t(start)], byteAt[std::size_t(end)]);
    }
    return ranges;
}

std::size_t graphemeCount(std::string_view text)
{
    return graphemes(text).size();
}

// Trims spaces and tabs but not line breaks.
std::string trimmedSpaces(std::string_view text)
{
    const auto points = codePoints(text);
    std::size_t first = 0;
    std::size_t last = points.size();
    const auto blank = [](char32_t c) { return unicodetext::isWhitespaceOrNewline(c) && !isLineBreak(c); };
    while (first < last && blank(points[first].value)) {
        ++first;
    }
    while (last > first && blank(points[last - 1].value)) {
        --last;
    }
    return first == last ? std::string() : std::string(text.substr(points[first].begin, points[last - 1].end - points[first].begin));
}

}  // namespace

const std::string& AskAnswerer::systemText()
{
    static const std::string text =
        "You answer questions about the user's own past meetings, using only the numbered excerpts supplied with the "
        "question.\n"
        "\n"
        "Rules:\n"
        "- Use ONLY the excerpts. Do not add anything you were not given, and do not use general knowledge to fill a gap.\n"
        "- After every claim, cite the excerpt it came from as [n], using the number shown on that excerpt. A sentence "
        "that cannot be cited must not be written.\n"
        "- If the excerpts do not answer the question, say so plainly in one sentence and stop. Do not offer a guess, and "
        "do not answer a different question instead.\n"
        "- If the excerpts answer it only partly, answer that part and say what is missing.\n"
        "- Answer in the language of the question, whatever language the excerpts are in.\n"
        "- Be brief: a few sentences, or a short list when the answer really is a list.\n"
        "- Never invent a name, a number, a date or a decision. Speaker labels in the excerpts are the only names "
        "available.\n"
        "\n"
        "Write the answer only — no preamble, no restating of the question, no closing remarks about the excerpts.";
    return text;
}

std::string AskAnswerer::day(jsonenc::Timestamp startedAt)
{
    // The zone is the one current when first asked, as one shared formatter would hold it.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(jsonenc::unixMilliseconds(startedAt), zone);
    return local.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::string AskAnswerer::NumberedFragment::rendered() const
{
    std::string text = "[" + std::to_string(number) + "] meeting \"" + chunk.meetingTitle + "\", " + day(chunk.meetingStartedAt) +
                       ", at " + askTimestamp(chunk);
    if (!chunk.speakers.empty()) {
        text += ", speaking: ";
        for (std::size_t i = 0; i < chunk.speakers.size(); ++i) {
            text += (i ? ", " : "") + chunk.speakers[i];
        }
    }
    return text + "\n" + chunk.text;
}

std::vector<AskAnswerer::NumberedFragment> AskAnswerer::numbered(const std::vector<AskRetrievedChunk>& chunks)
{
    std::vector<NumberedFragment> fragments;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        fragments.push_back({std::int64_t(i + 1), chunks[i]});
    }
    return fragments;
}

std::string AskAnswerer::userMessage(std::string_view question, const std::vector<NumberedFragment>& fragments,
                                     const std::vector<PriorTurn>& history)
{
    std::string text;
    if (!history.empty()) {
        text += "Earlier in this conversation (context only — do not answer these again):\n\n";
        const std::size_t from = history.size() > 2 ? history.size() - 2 : 0;
        for (std::size_t i = from; i < history.size(); ++i) {
            if (i > from) {
                text += "\n\n";
            }
            text += "Q: " + history[i].question + "\nA: " + history[i].answer;
        }
        text += "\n\n";
    }
    text += "Question: ";
    text += question;
    text += "\n\nExcerpts:\n\n";
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        text += (i ? "\n" : "") + fragments[i].rendered();
    }
    return text;
}

std::string AskAnswerer::quote(std::string_view text)
{
    // Lines split at line breaks, a CR LF pair being one.
    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    for (const auto& [begin, end] : graphemes(text)) {
        const auto points = codePoints(text.substr(begin, end - begin));
        if (!points.empty() && isLineBreak(points.front().value)) {
            if (begin > lineStart) {
                lines.emplace_back(text.substr(lineStart, begin - lineStart));
            }
            lineStart = end;
        }
    }
    if (text.size() > lineStart) {
        lines.emplace_back(text.substr(lineStart));
    }
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < std::min<std::size_t>(4, lines.size()); ++i) {
        std::string line = lines[i];
        if (const auto colon = line.find(':'); colon != std::string::npos && graphemeCount(std::string_view(line).substr(0, colon)) <= 39) {
            line = line.substr(colon + 1);
        }
        line = trimmedSpaces(line);
        if (!line.empty()) {
            kept.push_back(std::move(line));
        }
    }
    std::string chosen(text);
    std::size_t best = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::size_t length = graphemeCount(kept[i]);
        if (i == 0 || length > best) {  // the earlier line wins a tie
            chosen = kept[i];
            best = length;
        }
    }
    std::vector<std::string> words;
    std::size_t start = 0;
    bool inWord = false;
    for (const CodePoint& point : codePoints(chosen)) {
        const bool blank = unicodetext::isWhitespaceOrNewline(point.value);
        if (blank && inWord) {
            words.push_back(chosen.substr(start, point.begin - start));
            inWord = false;
        } else if (!blank && !inWord) {
            start = point.begin;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(chosen.substr(start));
    }
    std::string out;
    for (std::size_t i = 0; i < std::min<std::size_t>(8, words.size()); ++i) {
        out += (i ? " " : "") + words[i];
    }
    return out;
}

std::vector<AskCitation> AskAnswerer::citations(std::string_view answer, const std::vector<NumberedFragment>& fragments)
{
    std::map<std::int64_t, const NumberedFragment*> byNumber;
    for (const NumberedFragment& fragment : fragments) {
        byNumber.emplace(fragment.number, &fragment);
    }
    std::vector<AskCitation> found;
    std::set<std::int64_t> cited;
    std::size_t at = 0;
    for (;;) {
        const auto open = answer.find('[', at);
        if (open == std::string_view::npos) {
            break;
        }
        const auto close = answer.find(']', open);
        if (close == std::string_view::npos) {
            break;
        }
        const auto number = askMarkerNumber(answer.substr(open + 1, close - open - 1));
        if (number) {
            if (const auto hit = byNumber.find(*number); hit != byNumber.end() && cited.insert(*number).second) {
                const AskRetrievedChunk& chunk = hit->second->chunk;
                found.push_back({*number, chunk.slug, chunk.meetingTitle, chunk.turnStartIdx, chunk.startSeconds, quote(chunk.text)});
            }
        }
        at = close + 1;
    }
    return found;
}

std::string AskAnswerer::cleaned(std::string_view reply)
{
    constexpr std::string_view marker = "</think>";
    if (const auto at = reply.find(marker); at != std::string_view::npos) {
        reply.remove_prefix(at + marker.size());
    }
    return unicodetext::trimmed(reply);
}

QCoro::Task<std::expected<AskAnswer, std::string>> AskAnswerer::answer(std::string question, AskRetrieval retrieval,
                                                                        std::string provenance,
                                                                        std::vector<PriorTurn> history) const
{
    const bool onDevice = generator && generator->capabilities().isOnDevice;
    if (retrieval.confidence == AskConfidence::noAnswer || retrieval.chunks.empty()) {
        co_return AskAnswer {{}, {}, AskConfidence::noAnswer, 0, std::move(provenance), onDevice};
    }
    const auto fragments = numbered(retrieval.chunks);
    const std::string user = userMessage(question, fragments, history);
    const std::shared_ptr<ProtocolGenerating> model = generator;  // kept alive for the call
    auto call = model->complete(systemText(), user, maxSeconds, CancellationToken {});
    auto reply = co_await std::move(call);
    if (!reply) {
        co_return std::unexpected(reply.error().userMessage());
    }
    AskAnswer made;
    made.text = cleaned(*reply);
    made.citations = citations(made.text, fragments);
    qCInfo(askAnswererLog, "ask_answered windows=%ld cited=%ld confidence=%s", long(fragments.size()),
           long(made.citations.size()), rawValue(retrieval.confidence).data());
    std::set<std::string> meetings;
    for (const AskRetrievedChunk& chunk : retrieval.chunks) {
        meetings.insert(chunk.slug);
    }
    made.confidence = retrieval.confidence;
    made.meetingsRead = std::int64_t(meetings.size());
    made.provenance = std::move(provenance);
    made.isOnDevice = onDevice;
    co_return made;
}
