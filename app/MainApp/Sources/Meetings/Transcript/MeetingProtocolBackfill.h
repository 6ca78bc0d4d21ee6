#pragma once

#include "Meetings/Database/MeetingRecord.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class MeetingTranscriptService;

// Writes the missing or out-of-date summaries of many meetings, one after another, through the
// transcript service's regeneration. A stop takes effect between meetings.
class MeetingProtocolBackfill : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY progressChanged)

public:
    struct Progress {
        std::int64_t completed = 0;
        std::int64_t total = 0;
        std::optional<std::string> current;  // title of the meeting being worked on
        friend bool operator==(const Progress&, const Progress&) = default;
    };

    explicit MeetingProtocolBackfill(MeetingTranscriptService& transcripts, QObject* parent = nullptr);

    // Meetings whose summary is available to write or out of date, in the given order.
    static std::vector<MeetingRecord> candidates(const std::vector<MeetingRecord>& meetings);
    void start(const std::vector<MeetingRecord>& meetings);
    void requestStop() { m_stopRequested = true; }
    const std::optional<Progress>& progress() const noexcept { return m_progress; }
    bool isRunning() const noexcept { return m_running; }

Q_SIGNALS:
    void progressChanged();

private:
    static QCoro::Task<void> run(QPointer<MeetingProtocolBackfill> self, std::vector<MeetingRecord> candidates);
    void setProgress(std::optional<Progress> progress);

    MeetingTranscriptService& m_transcripts;
    std::optional<Progress> m_progress;
    bool m_running = false;
    bool m_stopRequested = false;
};
