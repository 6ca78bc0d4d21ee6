#include "Offload/UI/OffloadSettingsModel.h"

#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Engine/OffloadSweeper.h"
#include "Offload/UI/RecordingsSectionPresentation.h"
#include "Settings/Store/AppSettings.h"

#include <QDateTime>
#include <QLocale>

namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

}  // namespace

OffloadSettingsModel::OffloadSettingsModel(AppSettings& settings, DestinationsModel* destinations,
                                           OffloadSweeper* sweeper, QObject* parent)
    : QObject(parent), m_settings(settings), m_destinations(destinations), m_sweeper(sweeper)
{
    for (auto signal : {&AppSettings::recordingsKeepModeRawChanged, &AppSettings::audioRetentionDaysChanged,
                        &AppSettings::recordingsKeepCountChanged, &AppSettings::recordingsThenActionRawChanged,
                        &AppSettings::offloadActiveDestinationIDChanged}) {
        connect(&m_settings, signal, this, &OffloadSettingsModel::refresh);
    }
    if (m_destinations) {
        connect(m_destinations, &DestinationsModel::showsManagementChanged, this,
                &OffloadSettingsModel::showsManagementChanged);
        for (auto signal : {&DestinationsModel::summariesChanged, &DestinationsModel::probesChanged,
                            &DestinationsModel::probingChanged, &DestinationsModel::errorMessageChanged,
                            &DestinationsModel::reconnectingChanged, &DestinationsModel::reconnectReportsChanged}) {
            connect(m_destinations, signal, this, &OffloadSettingsModel::changed);
        }
    }
    if (m_sweeper) {
        connect(m_sweeper, &OffloadSweeper::isRunningChanged, this, &OffloadSettingsModel::refresh);
        connect(m_sweeper, &OffloadSweeper::lastReportChanged, this, &OffloadSettingsModel::changed);
        connect(m_sweeper, &OffloadSweeper::lastRunAtChanged, this, &OffloadSettingsModel::changed);
    }
    refresh();
}

bool OffloadSettingsModel::showsManagement() const
{
    return m_destinations && m_destinations->showsManagement();
}

void OffloadSettingsModel::setShowsManagement(bool shows)
{
    if (m_destinations) m_destinations->setShowsManagement(shows);
}

QStringList OffloadSettingsModel::keepLabels() const
{
    QStringList labels;
    for (const auto& entry : RecordingsSection::keepEntries()) labels << text(entry.label);
    return labels;
}

int OffloadSettingsModel::keepDividerIndex() const
{
    return int(RecordingsSection::offeredDays.size());
}

int OffloadSettingsModel::keepIndex() const
{
    const auto choice = RecordingsSection::keepChoice(m_settings.recordingsKeepModeRaw().toStdString(),
                                                      m_settings.audioRetentionDays(), m_settings.recordingsKeepCount());
    return RecordingsSection::selectedEntry(choice).value_or(-1);
}

int OffloadSettingsModel::thenIndex() const
{
    return m_settings.recordingsThenAction() == RecordingsThenAction::move ? 1 : 0;
}

std::optional<std::pair<std::string, std::string>> OffloadSettingsModel::active() const
{
    if (!m_destinations) return std::nullopt;
    const auto summary = m_destinations->activeSummary();
    if (!summary) return std::nullopt;
    return std::pair(summary->displayName, summary->subtitle);
}

QString OffloadSettingsModel::destinationForm() const
{
    switch (RecordingsSection::destinationRow(active(), m_settings.recordingsThenAction()).form) {
    case RecordingsSection::DestinationRow::Form::active: return QStringLiteral("active");
    case RecordingsSection::DestinationRow::Form::required: return QStringLiteral("required");
    case RecordingsSection::DestinationRow::Form::none: break;
    }
    return QStringLiteral("none");
}

QString OffloadSettingsModel::destinationTitle() const
{
    return text(RecordingsSection::destinationRow(active(), m_settings.recordingsThenAction()).title);
}

QString OffloadSettingsModel::destinationSubtitle() const
{
    return text(RecordingsSection::destinationRow(active(), m_settings.recordingsThenAction()).subtitle);
}

QString OffloadSettingsModel::destinationButton() const
{
    return text(RecordingsSection::destinationRow(active(), m_settings.recordingsThenAction()).button);
}

QString OffloadSettingsModel::destinationStatus() const
{
    return text(RecordingsSection::destinationRow(active(), m_settings.recordingsThenAction()).status.value_or(""));
}

bool OffloadSettingsModel::showsMoveStatus() const
{
    return m_destinations && m_sweeper && m_settings.recordingsThenAction() == RecordingsThenAction::move;
}

QString OffloadSettingsModel::readyText() const
{
    return text(RecordingsSection::readyText(m_eligible));
}

bool OffloadSettingsModel::isRunning() const
{
    return m_sweeper && m_sweeper->isRunning();
}

bool OffloadSettingsModel::moveNowEnabled() const
{
    const auto id = m_settings.offloadActiveDestinationID();
    return RecordingsSection::moveNowEnabled(id && !id->isEmpty(), m_eligible);
}

QString OffloadSettingsModel::reportText() const
{
    if (!m_sweeper) return {};
    const auto report = m_sweeper->currentReport();
    std::optional<RecordingsSection::Report> shown;
    if (report) shown = RecordingsSection::Report {report->moved, report->failed, report->skippedReason};
    return text(RecordingsSection::reportLine(shown).value_or(""));
}

QString OffloadSettingsModel::lastAttemptText() const
{
    if (!m_sweeper || !m_sweeper->lastRunAt()) return {};
    const auto millis = m_sweeper->lastRunAt()->time_since_epoch().count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(millis), QLocale::ShortFormat);
}

QVariantList OffloadSettingsModel::destinations() const
{
    QVariantList rows;
    if (!m_destinations) return rows;
    const auto activeID = m_settings.offloadActiveDestinationID();
    for (const auto& summary : m_destinations->summaries()) {
        QVariantMap row;
        row["id"] = text(summary.id);
        row["name"] = text(summary.displayName);
        row["subtitle"] = text(summary.subtitle);
        row["active"] = activeID && activeID->toStdString() == summary.id;
        row["testing"] = m_destinations->probing().contains(summary.id);
        row["scanning"] = m_destinations->reconnecting().contains(summary.id);
        QString status;
        if (const auto probe = m_destinations->probes().find(summary.id); probe != m_destinations->probes().end()) {
            if (probe->second.failure) {
                status = text(*probe->second.failure);
            } else {
                QStringList abilities;
                if (probe->second.canRead) abilities << QStringLiteral("read");
                if (probe->second.canWrite) abilities << QStringLiteral("write");
                if (probe->second.canDelete) abilities << QStringLiteral("delete");
                status = QStringLiteral("Connected \u00b7 ") + abilities.join(QStringLiteral(", "));
                if (probe->second.usedBytes) {
                    status += QStringLiteral(" \u00b7 ") +
                              QLocale().formattedDataSize(*probe->second.usedBytes, 1, QLocale::DataSizeSIFormat) +
                              QStringLiteral(" used");
                }
            }
        }
        row["status"] = status;
        if (const auto report = m_destinations->reconnectReports().find(summary.id);
            report != m_destinations->reconnectReports().end()) {
            row["report"] = text(report->second);
        }
        rows << row;
    }
    return rows;
}

QString OffloadSettingsModel::errorMessage() const
{
    return m_destinations && m_destinations->errorMessage() ? text(*m_destinations->errorMessage()) : QString();
}

void OffloadSettingsModel::chooseKeep(int index)
{
    const auto entries = RecordingsSection::keepEntries();
    if (index < 0 || index >= int(entries.size())) return;
    const auto write = RecordingsSection::write(entries[std::size_t(index)].choice);
    (void)m_settings.setRecordingsKeepModeRaw(text(write.keepModeRaw));
    if (write.audioDays) (void)m_settings.setAudioRetentionDays(*write.audioDays);
    if (write.keepCount) (void)m_settings.setRecordingsKeepCount(*write.keepCount);
}

void OffloadSettingsModel::chooseThen(int index)
{
    (void)m_settings.setRecordingsThenAction(index == 1 ? RecordingsThenAction::move : RecordingsThenAction::deleteAudio);
}

void OffloadSettingsModel::moveNow()
{
    if (m_sweeper) m_sweeper->moveNow(true);
}

void OffloadSettingsModel::cancelMove()
{
    if (m_sweeper) m_sweeper->cancel();
}

void OffloadSettingsModel::chooseActive(const QString& id)
{
    (void)m_settings.setOffloadActiveDestinationID(id);
    if (m_destinations) m_destinations->notifyChange();
}

void OffloadSettingsModel::disconnect(const QString& id)
{
    if (!m_destinations) return;
    auto removing = m_destinations->remove(id.toStdString());
    (void)removing;  // runs to its end on its own
}

void OffloadSettingsModel::findMovedRecordings(const QString& id)
{
    if (m_destinations) m_destinations->reconnect(id.toStdString());
}

void OffloadSettingsModel::testConnection(const QString& id)
{
    if (!m_destinations) return;
    auto probing = m_destinations->probe(id.toStdString());
    (void)probing;
}

void OffloadSettingsModel::refresh()
{
    Q_EMIT changed();
    if (!m_sweeper) return;
    const std::uint64_t generation = ++m_countGeneration;
    QPointer<OffloadSettingsModel> self(this);
    auto count = [](QPointer<OffloadSettingsModel> self, QPointer<OffloadSweeper> sweeper,
                    std::uint64_t generation) -> QCoro::Task<> {
        auto counting = sweeper->eligibleCount();
        const std::int64_t eligible = co_await std::move(counting);
        if (!self || generation != self->m_countGeneration || eligible == self->m_eligible) co_return;
        self->m_eligible = eligible;
        Q_EMIT self->changed();
    };
    auto task = count(self, m_sweeper, generation);
    (void)task;  // a stale count is dropped by its generation
}
