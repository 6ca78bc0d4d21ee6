#include "Naming/UI/RecognitionStatsModel.h"

#include "Naming/RecognitionStatsLog.h"

#include <QVariantMap>

#include <chrono>

RecognitionStatsModel::RecognitionStatsModel(std::shared_ptr<RecognitionStatsLog> log, WorkspaceID workspace,
                                             std::optional<std::string> speakerName, Clock clock, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_workspace(std::move(workspace))
    , m_speakerName(std::move(speakerName))
    , m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [] { return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()); };
    }
}

QString RecognitionStatsModel::emptyText() const
{
    return QString::fromStdString(RecognitionStatsPresentation::emptyText(forOneVoice()));
}

QVariantList RecognitionStatsModel::rows() const
{
    QVariantList list;
    if (!m_aggregate) {
        return list;
    }
    for (const auto& row : RecognitionStatsPresentation::rows(*m_aggregate)) {
        list.push_back(QVariantMap {
            {QStringLiteral("label"), QString::fromStdString(row.label)},
            {QStringLiteral("count"), row.count},
            {QStringLiteral("hasBar"), row.hasBar},
            {QStringLiteral("percentText"), QStringLiteral("(%1%)").arg(row.percent)},
            {QStringLiteral("fraction"), double(row.count) / double(row.barTotal)},
        });
    }
    return list;
}

void RecognitionStatsModel::setWindowDays(int days)
{
    for (const auto choice : RecognitionStatsPresentation::allWindows) {
        if (int(choice) == days && choice != m_window) {
            m_window = choice;
            Q_EMIT changed();
            reload();
            return;
        }
    }
}

QString RecognitionStatsModel::windowTitle() const
{
    return QString::fromStdString(RecognitionStatsPresentation::windowTitle(m_window));
}

QVariantList RecognitionStatsModel::windowChoices() const
{
    QVariantList list;
    for (const auto choice : RecognitionStatsPresentation::allWindows) {
        list.push_back(QVariantMap {{QStringLiteral("days"), int(choice)},
                                    {QStringLiteral("title"),
                                     QString::fromStdString(RecognitionStatsPresentation::windowTitle(choice))}});
    }
    return list;
}

void RecognitionStatsModel::setSpeakerName(std::optional<std::string> name)
{
    if (name == m_speakerName) {
        return;
    }
    m_speakerName = std::move(name);
    Q_EMIT changed();
    reload();
}

void RecognitionStatsModel::reload()
{
    load(this, ++m_generation);
}

QCoro::Task<void> RecognitionStatsModel::load(QPointer<RecognitionStatsModel> self, std::uint64_t generation)
{
    if (!self->m_log) {
        self->m_aggregate = RecognitionStats::Aggregate {};
        Q_EMIT self->changed();
        co_return;
    }
    const VoiceTimestamp now = self->m_clock();
    const double seconds = RecognitionStatsPresentation::windowSeconds(self->m_window);
    auto reading = self->m_log->loadRecent(seconds, self->m_workspace, now);
    auto events = co_await std::move(reading);
    if (!self || self->m_generation != generation) {
        co_return;  // a newer window or name took over
    }
    events = RecognitionStatsPresentation::keptFor(std::move(events), self->m_speakerName);
    const auto from = now - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    self->m_aggregate = RecognitionStats::aggregate(events, from, now);
    Q_EMIT self->changed();
}
