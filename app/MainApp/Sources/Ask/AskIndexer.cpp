#include "Ask/AskIndexer.h"

#include "Ask/TranscriptChunker.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"

#include <QPointer>

#include <chrono>
#include <functional>

TALLYHOLLOW_LOG(askIndexerLog, "AskIndexer")

namespace {

std::size_t digestOf(const std::vector<TranscriptTurnRow>& turns)
{
    std::size_t seed = turns.size();
    for (const TranscriptTurnRow& turn : turns) {
        for (const std::string* part : {&turn.speaker, &turn.text}) {
            seed ^= std::hash<std::string> {}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
        seed ^= std::hash<double> {}(turn.startSeconds) + (seed << 6);
    }
    return seed;
}

struct Chunked {
    std::expected<std::vector<TranscriptTurnRow>, MeetingsDatabaseError> turns;
    std::vector<AskChunk> windows;
};

}  // namespace

std::string askPausedReasonText(const AskIndexer::PausedReason& reason)
{
    switch (reason.kind) {
    case AskIndexer::PausedReason::Kind::held:
        switch (reason.hold ? reason.hold->kind() : ProcessingHold::Kind::onBattery) {
        case ProcessingHold::Kind::lowBattery:
        case ProcessingHold::Kind::onBattery:
            return "paused to save battery";
        case ProcessingHold::Kind::lowPowerMode:
            return "paused while Power Saver is on";
        case ProcessingHold::Kind::thermal:
            return "paused while the computer cools down";
        case ProcessingHold::Kind::vaultLocked:
            return "paused while your meetings are locked";
        }
        return {};
    case AskIndexer::PausedReason::Kind::unavailable:
        return reason.message;
    case AskIndexer::PausedReason::Kind::notConfigured:
        return "no embedding model configured";
    case AskIndexer::PausedReason::Kind::pipelineBusy:
        return {};
    }
    return {};
}

AskIndexer::AskIndexer(Wiring wiring, QObject* parent)
    : QObject(parent)
    , m_wiring(std::move(wiring))
{
}

AskIndexer::~AskIndexer()
{
    m_periodic.cancel();
    if (m_wake) {
        m_wake->cancel();
    }
    QObject::disconnect(m_observer);
}

AskSleep AskIndexer::sleeper() const
{
    return m_wiring.sleep ? m_wiring.sleep : askLiveSleep();
}

void AskIndexer::setProgress(std::optional<Progress> progress)
{
    if (progress != m_progress) {
        m_progress = progress;
        Q_EMIT changed();
    }
}

void AskIndexer::setPausedReason(std::optional<PausedReason> reason)
{
    if (reason != m_pausedReason) {
        m_pausedReason = std::move(reason);
        Q_EMIT changed();
    }
}

void AskIndexer::setCoverage(std::optional<AskIndexCoverage> coverage)
{
    if (coverage != m_coverage) {
        m_coverage = coverage;
        Q_EMIT changed();
    }
}

void AskIndexer::start(NotificationBus* bus)
{
    m_periodic.cancel();
    m_periodic = CancellationToken {};
    periodic(m_periodic);
    QObject::disconnect(m_observer);
    if (bus) {
        m_observer = bus->observe(AppNotificationName::meetingsDidChange, this, [this](const NotificationUserInfo&) {
            scheduleWake();
        });
    }
}

QCoro::Task<> AskIndexer::periodic(CancellationToken cancel)
{
    QPointer<AskIndexer> self(this);
    const AskSleep sleep = sleeper();
    auto first = sleep(firstRunDelay, cancel);
    co_await std::move(first);
    while (self && !cancel.isCancelled()) {
        auto run = indexNow();
        co_await std::move(run);
        if (!self) {
            co_return;
        }
        auto next = sleep(periodicInterval, cancel);
        co_await std::move(next);
    }
}

void AskIndexer::scheduleWake()
{
    if (m_wake) {
        m_wake->cancel();  // also stops a run this wake started, before its next meeting
    }
    m_wake = CancellationToken {};
    wake(*m_wake);
}

QCoro::Task<> AskIndexer::wake(CancellationToken cancel)
{
    QPointer<AskIndexer> self(this);
    auto waited = sleeper()(wakeDebounce, cancel);
    co_await std::move(waited);
    if (!self || cancel.isCancelled()) {
        co_return;
    }
    auto run = indexNow(cancel);
    co_await std::move(run);
}

QCoro::Task<> AskIndexer::indexNow(CancellationToken cancel)
{
    if (m_isRunning) {
        co_return;
    }
    m_isRunning = true;
    QPointer<AskIndexer> self(this);
    struct Clear {
        QPointer<AskIndexer> indexer;
        ~Clear()
        {
            if (indexer) {
                indexer->m_isRunning = false;
            }
        }
    } clear {self};

    if (const auto hold = m_wiring.processingHold ? m_wiring.processingHold() : std::nullopt) {
        setPausedReason(PausedReason::held(*hold));
        co_return;
    }
    if (m_wiring.isPipelineBusy && m_wiring.isPipelineBusy()) {
        setPausedReason(PausedReason::pipelineBusy());
        co_return;
    }
    auto asking = m_wiring.readiness();
    const AskIndexerReadiness readiness = co_await std::move(asking);
    if (!self) {
        co_return;
    }
    if (readiness.kind == AskIndexerReadiness::Kind::unavailable) {
        setPausedReason(PausedReason::unavailable(readiness.message));
        co_return;
    }
    if (readiness.kind == AskIndexerReadiness::Kind::notConfigured) {
        setPausedReason(PausedReason::notConfigured());
        setProgress(std::nullopt);
        co_return;
    }
    const AskIndexerConfiguration configuration = readiness.configuration;
    auto finding = awaitOnWorker([database = m_wiring.meetings, stamp = configuration.modelID] {
        return database->askStaleMeetingIDs(TranscriptChunker::version, stamp, std::nullopt);
    });
    const auto stale = co_await std::move(finding);
    if (!self) {
        co_return;
    }
    if (!stale) {
        setPausedReason(PausedReason::unavailable(stale.error().userMessage()));
        co_return;
    }
    if (stale->empty()) {
        setPausedReason(std::nullopt);
        setProgress(std::nullopt);
        co_return;
    }
    const int total = int(stale->size());
    setPausedReason(std::nullopt);
    setProgress(Progress {0, total});
    qCInfo(askIndexerLog, "ask_index_started count=%ld", long(total));

    for (int i = 0; i < total; ++i) {
        if (cancel.isCancelled()) {
            co_return;
        }
        if (const auto hold = m_wiring.processingHold ? m_wiring.processingHold() : std::nullopt) {
            setPausedReason(PausedReason::held(*hold));
            co_return;
        }
        if (m_wiring.isPipelineBusy && m_wiring.isPipelineBusy()) {
            setPausedReason(PausedReason::pipelineBusy());
            co_return;
        }
        auto indexing = indexMeeting((*stale)[std::size_t(i)], configuration);
        const MeetingOutcome outcome = co_await std::move(indexing);
        if (!self) {
            co_return;
        }
        if (outcome == MeetingOutcome::failed) {
            co_return;
        }
        setProgress(Progress {i + 1, total});
    }
    qCInfo(askIndexerLog, "ask_index_finished count=%ld", long(total));
    setProgress(std::nullopt);
    auto counting = refreshCoverage();
    co_await std::move(counting);
}

QCoro::Task<AskIndexer::MeetingOutcome> AskIndexer::indexMeeting(std::string meetingID,
                                                                  AskIndexerConfiguration configuration)
{
    QPointer<AskIndexer> self(this);
    auto reading = awaitOnWorker([database = m_wiring.meetings, meetingID]() -> Chunked {
        Chunked out {database->turns(meetingID), {}};
        if (out.turns) {
            out.windows = TranscriptChunker::chunks(*out.turns);
        }
        return out;
    });
    Chunked chunked = co_await std::move(reading);
    if (!self) {
        co_return MeetingOutcome::failed;
    }
    // The log names the step only: an embedding failure's sentence can quote the server.
    const auto fail = [&](const std::string& description, std::optional<std::size_t> digest, const char* step) {
        qCCritical(askIndexerLog, "ask_index_failed: %s", step);
        setPausedReason(PausedReason::unavailable(description));
        if (digest) {
            Failures& failures = m_failures[meetingID];
            if (failures.stamp != configuration.modelID || failures.turnsDigest != *digest) {
                failures = {configuration.modelID, *digest, 0};
            }
            ++failures.count;
        }
        return MeetingOutcome::failed;
    };
    if (!chunked.turns) {
        co_return fail(chunked.turns.error().userMessage(), std::nullopt, "turns");
    }
    const std::size_t digest = digestOf(*chunked.turns);
    if (const auto known = m_failures.find(meetingID); known != m_failures.end() && known->second.stamp == configuration.modelID &&
                                                       known->second.turnsDigest == digest &&
                                                       known->second.count >= failuresBeforePassingOver) {
        co_return MeetingOutcome::passedOver;
    }

    std::vector<AskEmbeddedChunk> embedded;
    if (!chunked.windows.empty()) {
        std::vector<std::string> texts;
        texts.reserve(chunked.windows.size());
        for (const AskChunk& window : chunked.windows) {
            texts.push_back(window.text);
        }
        auto embedding = configuration.embed(std::move(texts));
        auto vectors = co_await std::move(embedding);
        if (!self) {
            co_return MeetingOutcome::failed;
        }
        if (!vectors) {
            co_return fail(vectors.error(), digest, "embedding");
        }
        if (vectors->size() != chunked.windows.size()) {
            co_return fail(AskEmbeddingError::malformed("embedded " + std::to_string(vectors->size()) + " of " +
                                                        std::to_string(chunked.windows.size()) + " windows")
                               .userMessage(),
                           digest, "vector count");
        }
        for (std::size_t i = 0; i < chunked.windows.size(); ++i) {
            embedded.push_back({std::move(chunked.windows[i]), std::move((*vectors)[i])});
        }
    }
    const jsonenc::Timestamp now = m_wiring.now ? m_wiring.now()
                                                : std::chrono::time_point_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now());
    auto writing = awaitOnWorker([database = m_wiring.meetings, meetingID, embedded = std::move(embedded),
                                  stamp = configuration.modelID, now, turns = std::move(*chunked.turns)] {
        return database->replaceAskIndex(meetingID, embedded, TranscriptChunker::version, stamp, now, turns);
    });
    const auto written = co_await std::move(writing);
    if (!self) {
        co_return MeetingOutcome::failed;
    }
    if (!written) {
        co_return fail(written.error().userMessage(), digest, "write");
    }
    m_failures.erase(meetingID);
    co_return MeetingOutcome::indexed;
}

QCoro::Task<> AskIndexer::refreshCoverage()
{
    const std::string stamp = m_wiring.currentModelID ? m_wiring.currentModelID() : std::string();
    if (stamp.empty()) {
        setCoverage(std::nullopt);
        co_return;
    }
    QPointer<AskIndexer> self(this);
    auto counting = awaitOnWorker([database = m_wiring.meetings, stamp] {
        return database->askIndexCoverage(TranscriptChunker::version, stamp);
    });
    const auto counted = co_await std::move(counting);
    if (!self) {
        co_return;
    }
    setCoverage(counted ? std::optional<AskIndexCoverage>(*counted) : std::nullopt);
}
