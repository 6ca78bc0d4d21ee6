#pragma once

#include "Offload/Engine/MeetingAudioOffload.h"
#include "Offload/Engine/OffloadPlayback.h"
#include "Retention/RetentionSweeper.h"

#include <QDBusConnection>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AudioTransferQueue;

// Calls back after each wake from sleep: logind's PrepareForSleep(false) on the system bus.
class SleepWakeWatcher : public QObject {
    Q_OBJECT
public:
    explicit SleepWakeWatcher(QDBusConnection bus, QObject* parent = nullptr);
    bool isWatching() const noexcept { return m_watching; }

Q_SIGNALS:
    void woke();

private Q_SLOTS:
    void prepareForSleep(bool goingToSleep);

private:
    QDBusConnection m_bus;
    bool m_watching = false;
};

// Removes local copies of moved recordings nobody used for 21,600 s (never one under a lease)
// and temporary downloads left behind: at start, every 60 s on the boot clock and after each
// wake. Also owns finishing the transfers an earlier run left unfinished. Main thread; passes run
// on a worker.
class OffloadCacheSweeper : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds interval {60};
    // slug, destination name (a move) or none (a fetch), started.
    using Activity = std::function<void(const std::string& slug, const std::optional<std::string>& destinationName,
                                        bool started)>;

    OffloadCacheSweeper(OffloadPlayback playback, std::unique_ptr<RetentionSleeper> sleeper = {},
                        SleepWakeWatcher* wake = nullptr, QObject* parent = nullptr);
    ~OffloadCacheSweeper() override;

    void start();
    QCoro::Task<> sweep();
    // Blocking; never fails.
    static void clean(const OffloadPlayback& playback, jsonenc::Timestamp now);
    // Main thread; never fails. Moves go through `queue` in MeetingAudioOffload.
    static QCoro::Task<> resumeTransfers(OffloadPlayback playback, Activity activity, CancellationToken cancel,
                                         MeetingAudioOffload::FileRemover remove = {});

Q_SIGNALS:
    void passFinished();

private:
    void scheduleNext();

    OffloadPlayback m_playback;
    std::unique_ptr<RetentionSleeper> m_sleeper;
    std::optional<QCoro::Task<>> m_pass;
    std::uint64_t m_generation = 0;
    bool m_started = false;
};
