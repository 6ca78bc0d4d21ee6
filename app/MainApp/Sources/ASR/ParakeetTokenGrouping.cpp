#include "ASR/ParakeetTokenGrouping.h"

#include <QChar>
#include <QString>

#include <algorithm>

namespace ParakeetTokenGrouping {

namespace {

using vocalbrook::TokenTiming;

// White space: Unicode space, line and paragraph separators, tab, U+000A–U+000D and U+0085.
bool isWhite(char32_t c)
{
    return QChar::isSpace(c);
}

QList<uint> scalarsOf(const std::string& text)
{
    return QString::fromStdString(text).toUcs4();
}

bool isBlank(const TokenTiming& token)
{
    const QList<uint> scalars = scalarsOf(token.token);
    return std::all_of(scalars.begin(), scalars.end(), [](uint c) { return isWhite(c); });
}

bool containsWhite(const TokenTiming& token)
{
    const QList<uint> scalars = scalarsOf(token.token);
    return std::any_of(scalars.begin(), scalars.end(), [](uint c) { return isWhite(c); });
}

bool firstIsWhite(const TokenTiming& token)
{
    const QList<uint> scalars = scalarsOf(token.token);
    return !scalars.isEmpty() && isWhite(scalars.front());
}

bool lastIsWhite(const TokenTiming& token)
{
    const QList<uint> scalars = scalarsOf(token.token);
    return !scalars.isEmpty() && isWhite(scalars.back());
}

bool isSentenceEnd(const TokenTiming& token)
{
    return !token.token.empty() && (token.token.back() == '.' || token.token.back() == '!' || token.token.back() == '?');
}

std::string trimmed(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

std::vector<TimestampedSegment> groupIntoSegments(const std::vector<TokenTiming>& tokens)
{
    std::vector<TimestampedSegment> segments;
    std::vector<TokenTiming> run;
    const auto flush = [&] {
        if (auto segment = makeSegment(run)) segments.push_back(std::move(*segment));
        run.clear();
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const TokenTiming& token = tokens[i];
        if (isBlank(token)) continue;
        run.push_back(token);
        bool ends = false;
        if (run.size() < segmentTokenThreshold) {
            ends = isSentenceEnd(token);
        } else {
            // A long sentence ends at the next word boundary.
            std::size_t next = i + 1;
            bool whiteBetween = false;
            while (next < tokens.size() && isBlank(tokens[next])) {
                whiteBetween = whiteBetween || containsWhite(tokens[next]);
                ++next;
            }
            ends = whiteBetween || next == tokens.size() || lastIsWhite(token) || isSentenceEnd(token)
                || firstIsWhite(tokens[next]);
        }
        if (ends) flush();
    }
    flush();
    return segments;
}

std::optional<TimestampedSegment> makeSegment(const std::vector<TokenTiming>& run)
{
    if (run.empty()) return std::nullopt;
    std::string joined;
    for (const TokenTiming& token : run) joined += token.token;
    std::string text = trimmed(joined);
    if (text.empty()) return std::nullopt;
    return TimestampedSegment{run.front().startTime, run.back().endTime, std::move(text), "", buildWords(run), std::nullopt};
}

std::vector<WordStamp> buildWords(const std::vector<TokenTiming>& run)
{
    std::vector<WordStamp> words;
    std::string word;
    std::vector<float> confidences;
    double wordStart = 0.0;
    double lastEnd = 0.0;
    bool pendingBoundary = false;
    const auto flush = [&] {
        std::string text = trimmed(word);
        if (!text.empty()) {
            std::optional<float> confidence;
            if (!confidences.empty()) {
                float sum = 0.0f;
                for (float value : confidences) sum += value;
                confidence = sum / static_cast<float>(confidences.size());
            }
            words.push_back({std::move(text), wordStart, std::min(lastEnd, wordStart + maxWordSeconds), confidence});
        }
        word.clear();
        confidences.clear();
    };
    for (const TokenTiming& token : run) {
        if (isBlank(token)) {
            if (!pendingBoundary) pendingBoundary = containsWhite(token);
            continue;
        }
        if (pendingBoundary || firstIsWhite(token)) flush();
        if (word.empty()) wordStart = token.startTime;
        word += token.token;
        confidences.push_back(token.confidence);
        lastEnd = token.endTime;
        pendingBoundary = lastIsWhite(token);
    }
    flush();
    return words;
}

}  // namespace ParakeetTokenGrouping
