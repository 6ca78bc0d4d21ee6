#include "MainWindow/Home/UI/HomeInsightsStore.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/WorkerThreads.h"

#include <QPointer>

namespace {

struct InsightReads {
    std::optional<std::vector<RepeatedCorrection>> corrections;
    std::optional<int> termCount;
};

}  // namespace

HomeInsightsStore::HomeInsightsStore(std::shared_ptr<MeetingsDatabase> database,
                                     std::function<WorkspaceID()> workspaceProvider, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_workspaceProvider(std::move(workspaceProvider))
{
}

void HomeInsightsStore::setLoading(bool loading)
{
    if (m_loading == loading) return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

QCoro::Task<> HomeInsightsStore::reload()
{
    if (m_loading) {
        m_reloadAgain = true;
        co_return;
    }
    QPointer<HomeInsightsStore> self(this);
    setLoading(true);
    do {
        m_reloadAgain = false;
        const WorkspaceID workspace = m_workspaceProvider ? m_workspaceProvider() : WorkspaceID::personal();
        // A named future: GCC 12 destroys a lambda temporary inside a co_await expression twice.
        QFuture<InsightReads> reading = runOnWorker([database = m_database, workspace] {
            InsightReads out;
            if (!database) return out;
            // A failed read keeps that half of the insight as it was.
            if (auto corrections = database->repeatedManualCorrections(2, 5)) out.corrections = std::move(*corrections);
            if (auto terms = database->terminologyEntries(workspace)) out.termCount = static_cast<int>(terms->size());
            return out;
        });
        const InsightReads reads = co_await reading;
        if (!self) co_return;
        HomeDictionaryInsight next = m_insight;
        if (reads.termCount) next.terminologyCount = *reads.termCount;
        if (reads.corrections) next.repeatedCorrections = *reads.corrections;
        if (next != m_insight) {
            m_insight = std::move(next);
            Q_EMIT insightChanged();
        }
    } while (m_reloadAgain);
    setLoading(false);
}
