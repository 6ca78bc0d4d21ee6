#include "PunctuationCommitLayer.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

namespace vocalbrook {

namespace {

// The text's user-perceived characters, each as UTF-8.
std::vector<std::string> graphemes(const std::string& text)
{
    std::vector<std::string> clusters;
    if (text.empty()) return clusters;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        for (const char c : text) clusters.emplace_back(1, c);
        return clusters;
    }
    iterator->setText(unicode);
    std::int32_t start = iterator->first();
    for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        std::string cluster;
        unicode.tempSubStringBetween(start, end).toUTF8String(cluster);
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

bool isWhiteSpace(const std::string& cluster)
{
    if (cluster.empty()) return false;
    UChar32 c = 0;
    std::int32_t offset = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(cluster.data()), offset, static_cast<std::int32_t>(cluster.size()), c);
    return c >= 0 && u_isUWhiteSpace(c);
}

bool endsWithWhiteSpace(const std::string& text)
{
    const auto clusters = graphemes(text);
    return !clusters.empty() && isWhiteSpace(clusters.back());
}

std::string join(const std::vector<std::string>& clusters, std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t i = from; i < to && i < clusters.size(); ++i) text += clusters[i];
    return text;
}

std::chrono::nanoseconds timeoutFrom(double seconds)
{
    if (!(seconds > 0.0)) return std::chrono::nanoseconds(0);
    const double nanoseconds = seconds * 1e9;
    if (nanoseconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const CommitReason& reason)
{
    switch (reason.kind) {
    case CommitReason::Kind::punctuation: return os << "punctuation(" << reason.mark << ")";
    case CommitReason::Kind::debounceTimeout: return os << "debounceTimeout";
    case CommitReason::Kind::manualCommit: return os << "manualCommit";
    case CommitReason::Kind::endOfUtterance: return os << "endOfUtterance";
    }
    return os;
}

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : m_debounceTimeout(timeoutFrom(debounceTimeout)),
      m_punctuationMarks(std::move(punctuationMarks)),
      m_commitOnTimeout(commitOnTimeout),
      m_lastUpdateTime(std::chrono::system_clock::now()),
      m_timer([this](std::stop_token stop) { timerLoop(stop); })
{
}

PunctuationCommitLayer::~PunctuationCommitLayer()
{
    m_timer.request_stop();
    m_timerWake.notify_all();
}

void PunctuationCommitLayer::timerLoop(std::stop_token stop)
{
    std::unique_lock lock(m_lock);
    while (!stop.stop_requested()) {
        if (!m_timerWake.wait(lock, stop, [&] { return m_deadline.has_value(); })) return;
        const std::uint64_t generation = m_timerGeneration;
        const auto deadline = *m_deadline;
        const bool replaced = m_timerWake.wait_until(lock, stop, deadline, [&] {
            return !m_deadline || m_timerGeneration != generation || m_debounceGeneration != generation;
        });
        if (stop.stop_requested()) return;
        if (replaced) continue;  // stopped or restarted: this timer does nothing
        m_deadline.reset();
        if (!m_commitOnTimeout || m_debounceGeneration != generation) continue;
        if (commitGhostLocked()) deliverLocked(CommitReason::debounceTimeout());
    }
}

void PunctuationCommitLayer::stopTimerLocked()
{
    m_deadline.reset();
    ++m_debounceGeneration;  // wraps on overflow
    m_timerWake.notify_all();
}

void PunctuationCommitLayer::startTimerLocked()
{
    stopTimerLocked();
    m_timerGeneration = m_debounceGeneration;
    m_deadline = std::chrono::steady_clock::now() + m_debounceTimeout;
    m_timerWake.notify_all();
}

bool PunctuationCommitLayer::commitGhostLocked()
{
    if (m_ghostText.empty()) return false;
    if (!m_committedText.empty() && !endsWithWhiteSpace(m_committedText)) m_committedText += ' ';
    m_committedText += m_ghostText;
    m_committedSource += m_ghostLead + m_ghostText;
    m_ghostText.clear();
    m_ghostLead.clear();
    return true;
}

CommitLayerUpdate PunctuationCommitLayer::updateLocked(std::optional<CommitReason> reason)
{
    return CommitLayerUpdate{m_committedText, m_ghostText, m_committedText + m_ghostText, std::move(reason),
                             std::chrono::system_clock::now()};
}

CommitLayerUpdate PunctuationCommitLayer::deliverLocked(std::optional<CommitReason> reason)
{
    auto update = updateLocked(std::move(reason));
    if (m_updateCallback) m_updateCallback(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text)
{
    const std::lock_guard guard(m_lock);
    stopTimerLocked();
    m_lastUpdateTime = std::chrono::system_clock::now();

    // The whole running text again: only what follows the committed part is new.
    std::string rest = text;
    std::string lead;
    const bool repeatsCommitted = !m_committedSource.empty() && text.starts_with(m_committedSource);
    if (repeatsCommitted) rest = text.substr(m_committedSource.size());
    const auto clusters = graphemes(rest);
    std::size_t first = 0;
    if (repeatsCommitted) {
        while (first < clusters.size() && isWhiteSpace(clusters[first])) ++first;
        lead = join(clusters, 0, first);
    }

    std::optional<std::size_t> markAt;
    for (std::size_t i = clusters.size(); i > first; --i) {
        if (m_punctuationMarks.contains(clusters[i - 1])) {
            markAt = i - 1;
            break;
        }
    }
    if (!markAt) {
        m_ghostText = join(clusters, first, clusters.size());
        m_ghostLead = lead;
        startTimerLocked();
        return deliverLocked(std::nullopt);
    }
    std::size_t afterSpace = *markAt + 1;
    while (afterSpace < clusters.size() && isWhiteSpace(clusters[afterSpace])) ++afterSpace;
    const std::string spoken = join(clusters, first, *markAt + 1);
    const std::string space = join(clusters, *markAt + 1, afterSpace);
    if (repeatsCommitted && !m_committedText.empty() && !endsWithWhiteSpace(m_committedText)) m_committedText += ' ';
    m_committedText += spoken + (space.empty() ? std::string(" ") : space);
    m_committedSource += lead + spoken + space;
    m_ghostText = join(clusters, afterSpace, clusters.size());
    m_ghostLead.clear();
    return deliverLocked(CommitReason::punctuation(clusters[*markAt]));
}

CommitLayerUpdate PunctuationCommitLayer::processEOU()
{
    const std::lock_guard guard(m_lock);
    stopTimerLocked();
    m_lastUpdateTime = std::chrono::system_clock::now();
    commitGhostLocked();
    return deliverLocked(CommitReason::endOfUtterance());
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit()
{
    const std::lock_guard guard(m_lock);
    stopTimerLocked();
    m_lastUpdateTime = std::chrono::system_clock::now();
    commitGhostLocked();
    return deliverLocked(CommitReason::manualCommit());
}

void PunctuationCommitLayer::reset()
{
    const std::lock_guard guard(m_lock);
    stopTimerLocked();
    m_committedText.clear();
    m_ghostText.clear();
    m_committedSource.clear();
    m_ghostLead.clear();
    m_lastUpdateTime = std::chrono::system_clock::now();
    deliverLocked(std::nullopt);
}

void PunctuationCommitLayer::setUpdateCallback(std::function<void(const CommitLayerUpdate&)> callback)
{
    const std::lock_guard guard(m_lock);
    m_updateCallback = std::move(callback);
}

}  // namespace vocalbrook
