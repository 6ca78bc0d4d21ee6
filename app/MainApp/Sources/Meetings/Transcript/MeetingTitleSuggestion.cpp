// "Rename with AI" on the service side: the model proposes a title from the stored summary and
// the meetings database keeps the replaced title for undo.

#include "Meetings/Transcript/MeetingTranscriptService.h"

#include "Protocol/Generation/ProtocolGenerating.h"


#include <chrono>

Q_LOGGING_CATEGORY(meetingTitleRenameLog, "com.tallyhollow.MeetingTitleRename")

namespace {

using Outcome = MeetingTitleSuggestionOutcome;
using OutcomeKind = MeetingTitleSuggestionOutcome::Kind;
using Verdict = RemoteProcessingGate::Verdict;

jsonenc::Timestamp suggestionTime()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

QString MeetingTitleSuggestionOutcome::toastMessage() const
{
    switch (kind) {
    case OutcomeKind::retitled:
        return QStringLiteral("Renamed \u201C") + QString::fromStdString(from) + QStringLiteral("\u201D to \u201C")
             + QString::fromStdString(to) + QStringLiteral("\u201D");
    case OutcomeKind::unchanged:
        return QStringLiteral("The name didn't change");
    case OutcomeKind::notConfigured:
        return QStringLiteral("Set up a summary provider in Settings.");
    case OutcomeKind::remoteNotConfirmed:
        return QStringLiteral("Summaries are pointed at a server you have not confirmed.") + QStringLiteral(" ")
             + QStringLiteral("Nothing is sent until you review it.");
    case OutcomeKind::noSuggestion:
    case OutcomeKind::noSummary:
    case OutcomeKind::failed:
        break;
    }
    return QStringLiteral("Couldn't suggest a new name");
}

void MeetingTranscriptService::setTitleSuggestionInFlight(const std::string& slug, bool inFlight)
{
    const bool changed = inFlight ? m_titleSuggestionsInFlight.insert(slug).second : m_titleSuggestionsInFlight.erase(slug) > 0;
    if (changed) {
        Q_EMIT titleSuggestionsInFlightChanged();
    }
}

QStringList MeetingTranscriptService::titleSuggestionSlugs() const
{
    QStringList slugs;
    for (const std::string& slug : m_titleSuggestionsInFlight) {
        slugs.append(QString::fromStdString(slug));
    }
    return slugs;
}

QCoro::Task<MeetingTitleSuggestionOutcome> MeetingTranscriptService::suggestNewTitle(std::string slug)
{
    // Everything up to the insert runs before the first wait, so a second request for the same
    // meeting never reaches the model.
    if (m_summaries.summaryRemoteVerdict && m_summaries.summaryRemoteVerdict() == Verdict::needsAcceptance) {
        co_return Outcome {OutcomeKind::remoteNotConfirmed, {}, {}};
    }
    if (!m_summaries.makeGenerator || !m_summaries.makeGenerator(std::nullopt)) {
        co_return Outcome {OutcomeKind::notConfigured, {}, {}};
    }
    if (!m_summaries.summaryModelReady || !m_summaries.summaryModelReady()) {
        co_return Outcome {OutcomeKind::notConfigured, {}, {}};
    }
    if (m_titleSuggestionsInFlight.contains(slug)) {
        co_return Outcome {OutcomeKind::failed, {}, {}};
    }
    setTitleSuggestionInFlight(slug, true);
    QPointer<MeetingTranscriptService> self(this);
    const Outcome outcome = co_await decideTitleSuggestion(self, slug);
    if (self) {
        self->setTitleSuggestionInFlight(slug, false);
    }
    co_return outcome;
}

QCoro::Task<MeetingTitleSuggestionOutcome> MeetingTranscriptService::decideTitleSuggestion(
    QPointer<MeetingTranscriptService> service, std::string slug)
{
    auto reading = service->databaseWork([slug](MeetingsDatabase& database) { return database.meetingBySlug(slug); });
    const auto read = co_await reading;
    if (!service || !read) {
        co_return Outcome {OutcomeKind::failed, {}, {}};
    }
    if (!*read) {
        co_return Outcome {OutcomeKind::noSummary, {}, {}};
    }
    const MeetingRow row = **read;
    if (!row.protocolMD || row.protocolMD->empty()) {
        co_return Outcome {OutcomeKind::noSummary, {}, {}};
    }
    const std::optional<std::string> language = row.protocolLanguage ? row.protocolLanguage : row.protocolLanguageApplied;
    const std::shared_ptr<ProtocolGenerating> generator = service->m_summaries.makeGenerator(language);
    if (!generator) {
        co_return Outcome {OutcomeKind::notConfigured, {}, {}};
    }
    auto suggesting = generator->suggestTitle(*row.protocolMD);
    const std::optional<std::string> title = co_await suggesting;
    if (!service) {
        co_return Outcome {OutcomeKind::failed, {}, {}};
    }
    if (!title) {
        co_return Outcome {OutcomeKind::noSuggestion, {}, {}};
    }
    if (*title == row.title) {
        co_return Outcome {OutcomeKind::unchanged, {}, {}};
    }
    const OutputProvenanceDescriptor descriptor = generator->outputProvenanceDescriptor();
    OutputProvenance provenance = generatedOutputProvenance(OutputContentKind::suggestedTitle, descriptor, suggestionTime());
    provenance.titleSource = OutputTitleSource::aiSuggested;
    provenance.titleApplied = true;
    auto writing = service->databaseWork([slug, title = *title, provenance](MeetingsDatabase& database) {
        return database.replaceTitleWithSuggestion(slug, title, suggestionTime(), provenance);
    });
    const auto written = co_await writing;
    if (!written) {
        qCCritical(meetingTitleRenameLog).noquote() << "title_rename_failed";
        co_return Outcome {OutcomeKind::failed, {}, {}};
    }
    if (!*written) {
        co_return Outcome {OutcomeKind::failed, {}, {}};
    }
    if (service) {
        service->postChanged(slug);
    }
    co_return Outcome {OutcomeKind::retitled, row.title, *title};
}
