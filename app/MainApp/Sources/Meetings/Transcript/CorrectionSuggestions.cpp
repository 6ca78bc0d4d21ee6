#include "Meetings/Transcript/CorrectionSuggestions.h"

#include "Cleanup/TerminologyApplier.h"
#include "Support/Text/GraphemeText.h"
#include "Support/WorkerThreads.h"

#include <QObject>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace {

struct RankedSuggestion {
    TranscriptCorrectionSuggestion suggestion;
    int priority = 0;
    std::string canonicalSortKey;
    std::size_t canonicalLength = 0;
};

std::optional<RankedSuggestion> ranked(const TerminologyEntry& entry, const std::string& q, const std::string& s)
{
    const std::string key = TerminologyNormalizer::normalizedForMatching(entry.canonicalText);
    const TerminologyVariant* selected = nullptr;
    const TerminologyVariant* exact = nullptr;
    const TerminologyVariant* prefix = nullptr;
    const TerminologyVariant* containing = nullptr;
    bool anyContains = false;
    for (const TerminologyVariant& variant : entry.variants) {
        const std::string text = TerminologyNormalizer::normalizedForMatching(variant.text);
        if (!selected && !s.empty() && text == s) {
            selected = &variant;
        }
        if (!exact && text == q) {
            exact = &variant;
        }
        if (!prefix && text.starts_with(q)) {
            prefix = &variant;
        }
        if (text.contains(q)) {
            anyContains = true;
            if (!containing) {
                containing = &variant;
            }
        }
    }
    int priority = 0;
    const TerminologyVariant* named = nullptr;
    if (key == q) {
        priority = 0;
    } else if (exact) {
        priority = 1;
        named = exact;
    } else if (selected && (key.contains(q) || anyContains)) {
        priority = 2;
    } else if (key.starts_with(q)) {
        priority = 3;
    } else if (prefix) {
        priority = 4;
        named = prefix;
    } else if (key.contains(q)) {
        priority = 5;
    } else if (containing) {
        priority = 6;
        named = containing;
    } else {
        return std::nullopt;
    }
    const TerminologyVariant* matched = selected ? selected : named;
    RankedSuggestion result;
    result.suggestion = {entry.id, entry.canonicalText,
                         matched ? std::optional<std::string>(matched->text) : std::nullopt};
    result.priority = priority;
    result.canonicalSortKey = key;
    result.canonicalLength = graphemetext::count(entry.canonicalText);
    return result;
}

}  // namespace

std::vector<TranscriptCorrectionSuggestion> TranscriptCorrectionSuggestionMatcher::suggestions(
    std::string_view query, std::string_view selectedText, const std::vector<TerminologyEntry>& entries, int limit)
{
    const std::string q = TerminologyNormalizer::normalizedForMatching(query);
    if (q.empty() || limit <= 0) {
        return {};
    }
    const std::string s = TerminologyNormalizer::normalizedForMatching(selectedText);
    std::vector<RankedSuggestion> found;
    for (const TerminologyEntry& entry : entries) {
        if (auto one = ranked(entry, q, s)) {
            found.push_back(std::move(*one));
        }
    }
    std::ranges::stable_sort(found, [](const RankedSuggestion& a, const RankedSuggestion& b) {
        return std::tie(a.priority, a.canonicalLength, a.canonicalSortKey, a.suggestion.entryID)
             < std::tie(b.priority, b.canonicalLength, b.canonicalSortKey, b.suggestion.entryID);
    });
    std::vector<TranscriptCorrectionSuggestion> result;
    for (const RankedSuggestion& one : found) {
        if (std::ssize(result) == limit) {
            break;
        }
        result.push_back(one.suggestion);
    }
    return result;
}

class SuggestionLoadNotice : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void loaded();
};

// The one load of the source; callers that come during it wait for `loaded`.
struct TranscriptCorrectionSuggestionSource::State {
    enum class Phase { idle, loading, loaded };
    Phase phase = Phase::idle;
    std::vector<TerminologyEntry> entries;
    std::unique_ptr<SuggestionLoadNotice> notice = std::make_unique<SuggestionLoadNotice>();
};

TranscriptCorrectionSuggestionSource::TranscriptCorrectionSuggestionSource(std::shared_ptr<MeetingsDatabase> database,
                                                                           WorkspaceID workspace)
    : TranscriptCorrectionSuggestionSource(Loader([database = std::move(database), workspace]() {
          return awaitOnWorker([database, workspace] {
              auto read = database->enabledTerminologyEntries(workspace);
              return read ? std::move(*read) : std::vector<TerminologyEntry> {};
          });
      }))
{
}

TranscriptCorrectionSuggestionSource::TranscriptCorrectionSuggestionSource(Loader loader)
    : m_loader(std::move(loader)), m_state(std::make_shared<State>())
{
}

QCoro::Task<std::vector<TerminologyEntry>> TranscriptCorrectionSuggestionSource::entries()
{
    // Each caller gets its own copy: QCoro moves from what `co_return` names.
    const std::shared_ptr<State> state = m_state;
    if (state->phase == State::Phase::loading) {
        auto waiting = qCoro(state->notice.get(), &SuggestionLoadNotice::loaded);
        co_await waiting;
    }
    if (state->phase == State::Phase::loaded) {
        std::vector<TerminologyEntry> copy = state->entries;
        co_return copy;
    }
    state->phase = State::Phase::loading;
    auto loading = m_loader();
    state->entries = co_await loading;
    state->phase = State::Phase::loaded;
    Q_EMIT state->notice->loaded();
    std::vector<TerminologyEntry> copy = state->entries;
    co_return copy;
}

#include "CorrectionSuggestions.moc"
