// Regenerating a meeting's summary: one run per meeting, stored only while the transcript is
// still at the revision it was written from.

#include "Meetings/Transcript/MeetingTranscriptService.h"

#include "Cleanup/TranscriptTurnRenderer.h"
#include "Meetings/Database/TextTrimming.h"
#include "Protocol/Generation/ProtocolGenerating.h"
#include "Protocol/Generation/ProtocolPrompt.h"
#include "Protocol/Generation/TemplateDrafts.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"

#include <qcoro/qcorosignal.h>
#include <QTimer>

#include <chrono>

namespace {

using Phase = MeetingProtocolRegenerationState::Phase;
using Failure = MeetingProtocolRegenerationFailure;

jsonenc::Timestamp currentTime()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

bool MeetingTranscriptService::startProtocolRegeneration(const std::string& slug)
{
    if (m_generationTasks.contains(slug)) {
        return false;
    }
    const QUuid token = QUuid::createUuid();
    setRegenerationState(slug, {Phase::generating, std::nullopt, Failure::generationFailed});
    const CancellationToken cancel;
    m_generationTasks[slug] = {token, cancel};
    // Starts on the next turn of the event loop, like a task of its own.
    QTimer::singleShot(0, this, [self = QPointer(this), slug, token, cancel] {
        if (self) {
            runAndAnnounce(self, slug, token, cancel);
        }
    });
    if (m_notifications) {
        m_notifications->post(AppNotificationName::meetingStagesDidChange);
    }
    return true;
}

void MeetingTranscriptService::clearProtocolRegenerationFailure(const std::string& slug)
{
    if (protocolRegenerationState(slug).phase != Phase::failed) {
        return;
    }
    setRegenerationState(slug, {});
    if (m_notifications) {
        m_notifications->post(AppNotificationName::meetingStagesDidChange);
    }
}

void MeetingTranscriptService::cancelProtocolRegeneration(const std::string& slug)
{
    if (const auto active = m_generationTasks.find(slug); active != m_generationTasks.end()) {
        active->second.cancel.cancel();
        m_generationTasks.erase(active);
    }
    setRegenerationState(slug, {});
}

std::set<std::string> MeetingTranscriptService::regeneratingSlugs() const
{
    std::set<std::string> slugs;
    for (const auto& [slug, state] : m_regenerationStates) {
        if (state.phase == Phase::generating) {
            slugs.insert(slug);
        }
    }
    return slugs;
}

MeetingProtocolRegenerationState MeetingTranscriptService::protocolRegenerationState(const std::string& slug) const
{
    const auto found = m_regenerationStates.find(slug);
    return found == m_regenerationStates.end() ? MeetingProtocolRegenerationState {} : found->second;
}

void MeetingTranscriptService::setRegenerationState(const std::string& slug, MeetingProtocolRegenerationState state)
{
    m_regenerationStates[slug] = state;
    Q_EMIT protocolRegenerationStatesChanged();
}

bool MeetingTranscriptService::isCurrentProtocolGeneration(const std::string& slug, const QUuid& token) const
{
    const auto found = m_generationTasks.find(slug);
    return found != m_generationTasks.end() && found->second.token == token;
}

QCoro::Task<void> MeetingTranscriptService::runAndAnnounce(QPointer<MeetingTranscriptService> service, std::string slug,
                                                           QUuid token, CancellationToken cancel)
{
    auto running = runProtocolRegeneration(service, slug, token, cancel);
    co_await std::move(running);
    if (service) {
        Q_EMIT service->protocolRunEnded(token);
    }
}

QCoro::Task<void> MeetingTranscriptService::waitForProtocolRegeneration(std::string slug)
{
    const auto active = m_generationTasks.find(slug);
    if (active == m_generationTasks.end()) {
        co_return;
    }
    const QUuid token = active->second.token;
    const QPointer<MeetingTranscriptService> self(this);
    for (;;) {
        auto ending = qCoro(this, &MeetingTranscriptService::protocolRunEnded);
        const QUuid ended = co_await std::move(ending);
        if (!self || ended == token) {
            co_return;
        }
    }
}

QCoro::Task<void> MeetingTranscriptService::runProtocolRegeneration(QPointer<MeetingTranscriptService> service,
                                                                    std::string slug, QUuid token,
                                                                    CancellationToken cancel)
{
    const SummaryCallbacks& callbacks = service->m_summaries;
    if (callbacks.summaryRemoteVerdict
        && callbacks.summaryRemoteVerdict() == RemoteProcessingGate::Verdict::needsAcceptance) {
        service->finishProtocolRegeneration(slug, token, GenerationOutcome::remoteNotConfirmed);
        co_return;
    }
    // Only proves that a generator can be made; the run makes its own for the meeting's language.
    if (!callbacks.makeGenerator || !callbacks.makeGenerator(std::nullopt)) {
        service->finishProtocolRegeneration(slug, token, GenerationOutcome::notConfigured);
        co_return;
    }
    if (callbacks.summaryModelReady && !callbacks.summaryModelReady()) {
        service->finishProtocolRegeneration(slug, token, GenerationOutcome::modelNotDownloaded);
        co_return;
    }
    auto loading = service->loadSnapshot(slug);
    auto snapshot = co_await std::move(loading);
    if (!service) {
        co_return;
    }
    if (!snapshot) {
        service->finishProtocolRegeneration(slug, token, GenerationOutcome::failed);
        co_return;
    }
    const auto turns = correctionplanning::structuredTurns(*snapshot);
    if (!turns) {
        service->finishProtocolRegeneration(slug, token, GenerationOutcome::failed);
        co_return;
    }
    const std::string text = !snapshot->turns.empty() ? TranscriptTurnRenderer::render(*turns)
        : snapshot->row.transcriptMD                  ? *snapshot->row.transcriptMD
                                                      : TranscriptTurnRenderer::render(*turns);
    if (texttrim::trimWhitespaceAndNewlines(text).empty()) {
        service->finishProtocolRegeneration(slug, token, GenerationOutcome::failed);
        co_return;
    }
    if (!service->isCurrentProtocolGeneration(slug, token)) {
        co_return;
    }
    const std::int64_t revision = snapshot->row.transcriptRevision;
    service->setRegenerationState(slug, {Phase::generating, revision, Failure::generationFailed});
    auto generating = generateProtocol(service, text, *snapshot, revision, cancel);
    const GenerationOutcome outcome = co_await std::move(generating);
    if (service) {
        service->finishProtocolRegeneration(slug, token, outcome);
    }
}

QCoro::Task<MeetingTranscriptService::GenerationOutcome> MeetingTranscriptService::generateProtocol(
    QPointer<MeetingTranscriptService> service, std::string transcript, MeetingTranscriptSnapshot snapshot,
    std::int64_t revision, CancellationToken cancel)
{
    const MeetingRow& row = snapshot.row;
    const std::optional<std::string> language = row.protocolLanguage ? row.protocolLanguage : row.protocolLanguageApplied;
    const std::shared_ptr<ProtocolGenerating> generator = service->m_summaries.makeGenerator(language);
    if (!generator) {
        co_return GenerationOutcome::notConfigured;
    }
    const OutputProvenanceDescriptor descriptor = generator->outputProvenanceDescriptor();
    const std::string generatorLanguage = generator->language();
    auto reading = service->templateFragment(row.protocolTemplateID);
    const std::string fragment = co_await std::move(reading);
    if (!service) {
        co_return GenerationOutcome::cancelled;
    }
    const std::vector<std::string> speakers = ProtocolSpeakerRoster::speakers(transcript);
    auto asking = generator->generate(transcript, speakers, row.startedAt, fragment, cancel);
    const ProtocolResult markdown = co_await std::move(asking);
    if (!service || cancel.isCancelled()) {
        co_return GenerationOutcome::cancelled;
    }
    if (!markdown) {
        if (markdown.error().kind == ProtocolError::Kind::cancelled) {
            co_return GenerationOutcome::cancelled;
        }
        if (markdown.error().kind == ProtocolError::Kind::modelNotDownloaded) {
            qCCritical(meetingTranscriptServiceLog).noquote() << "protocol_generation_failed_model_missing";
            co_return GenerationOutcome::modelNotDownloaded;
        }
        qCCritical(meetingTranscriptServiceLog).noquote() << "protocol_generation_failed";
        co_return GenerationOutcome::failed;
    }
    OutputProvenance provenance = generatedOutputProvenance(OutputContentKind::summary, descriptor, currentTime());
    provenance.sourceTranscriptRevision = revision;
    auto store = [slug = row.slug, text = *markdown, revision, templateID = row.protocolTemplateID,
                  generatorLanguage, provenance](MeetingsDatabase& database) {
        return database.updateProtocol(slug, text, revision, templateID, generatorLanguage, provenance, currentTime());
    };
    auto storing = service->databaseWork(std::move(store));
    const auto stored = co_await std::move(storing);
    if (!stored) {
        qCCritical(meetingTranscriptServiceLog).noquote() << "protocol_generation_failed";
        co_return GenerationOutcome::failed;
    }
    co_return *stored ? GenerationOutcome::saved : GenerationOutcome::revisionMoved;
}

void MeetingTranscriptService::finishProtocolRegeneration(const std::string& slug, const QUuid& token,
                                                          GenerationOutcome outcome)
{
    if (!isCurrentProtocolGeneration(slug, token)) {
        return;
    }
    m_generationTasks.erase(slug);
    auto failed = [&](Failure failure) {
        setRegenerationState(slug, {Phase::failed, std::nullopt, failure});
        if (m_notifications) {
            m_notifications->post(AppNotificationName::meetingStagesDidChange);
        }
    };
    switch (outcome) {
    case GenerationOutcome::saved:
    case GenerationOutcome::revisionMoved:
        setRegenerationState(slug, {});
        postChanged(slug);
        return;
    case GenerationOutcome::cancelled:
        setRegenerationState(slug, {});
        if (m_notifications) {
            m_notifications->post(AppNotificationName::meetingStagesDidChange);
        }
        return;
    case GenerationOutcome::notConfigured:
        return failed(Failure::notConfigured);
    case GenerationOutcome::failed:
        return failed(Failure::generationFailed);
    case GenerationOutcome::modelNotDownloaded:
        return failed(Failure::modelNotDownloaded);
    case GenerationOutcome::remoteNotConfirmed:
        return failed(Failure::remoteNotConfirmed);
    }
}

QCoro::Task<std::string> MeetingTranscriptService::templateFragment(std::optional<std::string> templateID)
{
    if (!templateID || *templateID == "general") {
        co_return ProtocolTemplateCatalog::general().promptFragment;
    }
    auto read = [id = *templateID](MeetingsDatabase& database) { return database.protocolTemplate(id); };
    auto reading = databaseWork(std::move(read));
    const auto found = co_await std::move(reading);
    co_return found && *found ? (*found)->promptFragment : ProtocolTemplateCatalog::general().promptFragment;
}

QCoro::Task<std::vector<ProtocolTemplate>> MeetingTranscriptService::protocolTemplates(WorkspaceID workspace)
{
    auto read = [workspace](MeetingsDatabase& database) { return database.protocolTemplates(workspace.rawValue); };
    auto reading = databaseWork(std::move(read));
    auto found = co_await std::move(reading);
    co_return found ? TemplateFormatting::ordered(std::move(*found)) : std::vector<ProtocolTemplate> {};
}

QCoro::Task<bool> MeetingTranscriptService::setProtocolTemplate(std::string slug, std::string templateID)
{
    auto write = [slug, templateID](MeetingsDatabase& database) {
        return database.updateProtocolTemplate(slug, templateID, MeetingProtocolTemplateSource::manual, currentTime());
    };
    auto writing = databaseWork(std::move(write));
    const auto changed = co_await std::move(writing);
    if (changed && *changed) {
        postChanged(slug);
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> MeetingTranscriptService::setProtocolLanguage(std::string slug, std::string language)
{
    const std::string defaultLanguage = m_summaries.defaultSummaryLanguage ? m_summaries.defaultSummaryLanguage() : std::string();
    auto write = [slug, language, defaultLanguage](MeetingsDatabase& database) {
        return database.updateProtocolLanguage(slug, language, defaultLanguage, currentTime());
    };
    auto writing = databaseWork(std::move(write));
    const auto changed = co_await std::move(writing);
    if (changed && *changed) {
        postChanged(slug);
        co_return true;
    }
    co_return false;
}
