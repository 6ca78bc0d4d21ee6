#pragma once

#include "Retention/RetentionTypes.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BootClockTimer;

// Waits for the periodic sweeps. The application's sleeper counts on CLOCK_BOOTTIME, so a wait
// keeps running while the computer sleeps; tests hand in one they wake by hand.
class RetentionSleeper {
public:
    virtual ~RetentionSleeper() = default;
    // Calls `woke` on the main thread once `delay` has passed; replaces an earlier wait.
    virtual void sleep(std::chrono::seconds delay, std::function<void()> woke) = 0;
    virtual void cancel() = 0;
};

class BootClockSleeper final : public RetentionSleeper {
public:
    BootClockSleeper();
    ~BootClockSleeper() override;
    void sleep(std::chrono::seconds delay, std::function<void()> woke) override;
    void cancel() override;

private:
    std::unique_ptr<BootClockTimer> m_timer;
    std::function<void()> m_woke;
};

// Runs the retention rules 30 s after the periodic sweeps start and 6 h after each sweep ends,
// one after another on a worker, each with the same date and policy. Main thread.
class RetentionSweeper : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds firstDelay {30};
    static constexpr std::chrono::seconds interval {21'600};

    using PolicyProvider = std::function<RetentionPolicy()>;
    using Clock = std::function<jsonenc::Timestamp()>;

    // `prepare` runs on the main thread before each sweep's rules start (what the rules must
    // know of the main thread's state, such as the jobs waiting for names, is taken there).
    RetentionSweeper(PolicyProvider policy, std::vector<RetentionRule> rules, Clock clock = {},
                     std::unique_ptr<RetentionSleeper> sleeper = {}, std::function<void()> prepare = {},
                     QObject* parent = nullptr);
    ~RetentionSweeper() override;

    // Starts the periodic sweeps; a second call replaces the first schedule.
    void startPeriodicSweeps();
    // Ends the schedule; a sweep under way still finishes and publishes its report.
    void stopPeriodicSweeps();
    // One sweep over every rule; resumes once its report is published.
    QCoro::Task<void> sweepNow();

    const std::optional<RetentionSweepReport>& lastReport() const noexcept { return m_lastReport; }
    bool isSweeping() const noexcept { return m_sweeping; }

    // The rules run in list order on one worker; a failing rule never stops the others.
    static RetentionSweepReport run(const std::vector<RetentionRule>& rules, jsonenc::Timestamp now,
                                    const RetentionPolicy& policy);

Q_SIGNALS:
    void lastReportChanged();
    void sweepFinished();

private:
    void wake(std::uint64_t generation);
    void publish(RetentionSweepReport report);

    PolicyProvider m_policy;
    std::vector<RetentionRule> m_rules;
    Clock m_clock;
    std::unique_ptr<RetentionSleeper> m_sleeper;
    std::function<void()> m_prepare;
    std::optional<RetentionSweepReport> m_lastReport;
    std::uint64_t m_generation = 0;
    bool m_periodic = false;
    bool m_sweeping = false;
};
