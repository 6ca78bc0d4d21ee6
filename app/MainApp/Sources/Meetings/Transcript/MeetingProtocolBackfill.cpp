#include "Meetings/Transcript/MeetingProtocolBackfill.h"

#include "Meetings/Transcript/MeetingTranscriptService.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(meetingProtocolBackfillLog, "com.tallyhollow.MeetingProtocolBackfill")

MeetingProtocolBackfill::MeetingProtocolBackfill(MeetingTranscriptService& transcripts, QObject* parent)
    : QObject(parent)
    , m_transcripts(transcripts)
{
}

std::vector<MeetingRecord> MeetingProtocolBackfill::candidates(const std::vector<MeetingRecord>& meetings)
{
    std::vector<MeetingRecord> found;
    for (const MeetingRecord& meeting : meetings) {
        const auto status = meeting.ladder.status(MeetingStage::protocolDoc);
        if (status && (status->kind() == MeetingStageStatus::Kind::available
                       || status->kind() == MeetingStageStatus::Kind::stale)) {
            found.push_back(meeting);
        }
    }
    return found;
}

void MeetingProtocolBackfill::start(const std::vector<MeetingRecord>& meetings)
{
    if (m_running) {
        return;
    }
    std::vector<MeetingRecord> list = candidates(meetings);
    if (list.empty()) {
        return;
    }
    m_stopRequested = false;
    m_running = true;
    setProgress(Progress {0, std::int64_t(list.size()), list.front().title});
    qCInfo(meetingProtocolBackfillLog).noquote() << QStringLiteral("protocol_backfill_started count=%1").arg(list.size());
    QTimer::singleShot(0, this, [self = QPointer(this), list = std::move(list)] {
        if (self) {
            run(self, list);
        }
    });
}

QCoro::Task<void> MeetingProtocolBackfill::run(QPointer<MeetingProtocolBackfill> self, std::vector<MeetingRecord> candidates)
{
    for (const MeetingRecord& meeting : candidates) {
        if (!self) {
            co_return;
        }
        if (self->m_stopRequested) {
            break;
        }
        Progress progress = self->m_progress.value_or(Progress {});
        progress.current = meeting.title;
        self->setProgress(progress);
        if (self->m_transcripts.startProtocolRegeneration(meeting.slug)) {
            auto waiting = self->m_transcripts.waitForProtocolRegeneration(meeting.slug);
            co_await std::move(waiting);
            if (!self) {
                co_return;
            }
        }
        progress = self->m_progress.value_or(Progress {});
        ++progress.completed;
        self->setProgress(progress);
    }
    const std::int64_t done = self->m_progress ? self->m_progress->completed : 0;
    qCInfo(meetingProtocolBackfillLog).noquote()
        << QStringLiteral("protocol_backfill_finished done=%1 stopped=%2").arg(done).arg(self->m_stopRequested ? 1 : 0);
    self->m_running = false;
    self->setProgress(std::nullopt);
}

void MeetingProtocolBackfill::setProgress(std::optional<Progress> progress)
{
    if (progress != m_progress) {
        m_progress = std::move(progress);
        Q_EMIT progressChanged();
    }
}
