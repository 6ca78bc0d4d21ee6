#include "Retention/RetentionSweeper.h"

#include "Support/Logging.h"
#include "Support/Platform/BootClockTimer.h"
#include "Support/WorkerThreads.h"

#include <QPointer>

TALLYHOLLOW_LOG(retentionSweeperLog, "RetentionSweeper")

BootClockSleeper::BootClockSleeper() : m_timer(std::make_unique<BootClockTimer>())
{
    QObject::connect(m_timer.get(), &BootClockTimer::fired, m_timer.get(), [this] {
        if (auto woke = std::exchange(m_woke, {})) {
            woke();
        }
    });
}

BootClockSleeper::~BootClockSleeper() = default;

void BootClockSleeper::sleep(std::chrono::seconds delay, std::function<void()> woke)
{
    m_woke = std::move(woke);
    if (!m_timer->start(delay)) {
        qCCritical(retentionSweeperLog).noquote() << logging::Line("retention_timer_refused").text();
    }
}

void BootClockSleeper::cancel()
{
    m_timer->stop();
    m_woke = {};
}

RetentionSweeper::RetentionSweeper(PolicyProvider policy, std::vector<RetentionRule> rules, Clock clock,
                                   std::unique_ptr<RetentionSleeper> sleeper, std::function<void()> prepare,
                                   QObject* parent)
    : QObject(parent)
    , m_policy(std::move(policy))
    , m_rules(std::move(rules))
    , m_clock(clock ? std::move(clock) : Clock([] {
        return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    }))
    , m_sleeper(sleeper ? std::move(sleeper) : std::make_unique<BootClockSleeper>())
    , m_prepare(std::move(prepare))
{
}

RetentionSweeper::~RetentionSweeper()
{
    m_sleeper->cancel();
}

void RetentionSweeper::startPeriodicSweeps()
{
    const std::uint64_t generation = ++m_generation;
    m_periodic = true;
    m_sleeper->cancel();
    m_sleeper->sleep(firstDelay, [self = QPointer<RetentionSweeper>(this), generation] {
        if (self) {
            self->wake(generation);
        }
    });
}

void RetentionSweeper::stopPeriodicSweeps()
{
    ++m_generation;
    m_periodic = false;
    m_sleeper->cancel();
}

void RetentionSweeper::wake(std::uint64_t generation)
{
    if (generation != m_generation || !m_periodic) {
        return;
    }
    // The next wait starts when this sweep has ended, so sweeps never overlap.
    [](QPointer<RetentionSweeper> self, std::uint64_t generation) -> QCoro::Task<void> {
        co_await self->sweepNow();
        if (!self || generation != self->m_generation || !self->m_periodic) {
            co_return;
        }
        self->m_sleeper->sleep(interval, [self, generation] {
            if (self) {
                self->wake(generation);
            }
        });
    }(QPointer<RetentionSweeper>(this), generation);
}

QCoro::Task<void> RetentionSweeper::sweepNow()
{
    if (m_prepare) {
        m_prepare();
    }
    const RetentionPolicy policy = m_policy ? m_policy() : RetentionPolicy {};
    const jsonenc::Timestamp now = m_clock();
    m_sweeping = true;
    QPointer<RetentionSweeper> self(this);
    // The rules own copies of what they use, so a sweep under way outlives the sweeper safely.
    // Started outside the co_await expression: GCC 12 destroys a temporary there twice.
    QFuture<RetentionSweepReport> running = runOnWorker([rules = m_rules, now, policy] { return run(rules, now, policy); });
    RetentionSweepReport report = co_await running;
    if (!self) {
        co_return;
    }
    m_sweeping = false;
    publish(std::move(report));
}

RetentionSweepReport RetentionSweeper::run(const std::vector<RetentionRule>& rules, jsonenc::Timestamp now,
                                           const RetentionPolicy& policy)
{
    RetentionSweepReport report;
    for (const RetentionRule& rule : rules) {
        auto counted = rule.sweep ? rule.sweep(now, policy) : std::expected<std::int64_t, std::string>(0);
        if (counted) {
            report.removed[rule.id] = *counted;
        } else {
            report.failed[rule.id] = counted.error();
        }
    }
    return report;
}

void RetentionSweeper::publish(RetentionSweepReport report)
{
    for (const auto& [id, count] : report.removed) {
        if (count >= 1) {
            qCInfo(retentionSweeperLog).noquote()
                << QString::fromStdString("Retention removed " + std::to_string(count) + " from " + std::string(rawValue(id)));
        }
    }
    for (const auto& [id, error] : report.failed) {
        qCCritical(retentionSweeperLog).noquote()
            << QString::fromStdString("Retention rule " + std::string(rawValue(id)) + " failed: " + error);
    }
    const bool changed = !m_lastReport || !(*m_lastReport == report);
    m_lastReport = std::move(report);
    if (changed) {
        Q_EMIT lastReportChanged();
    }
    Q_EMIT sweepFinished();
}
