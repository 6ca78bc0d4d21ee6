#include "Offload/UI/OffloadSettingsModel.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Engine/OffloadSweeper.h"
#include "Offload/UI/DestinationFormModels.h"
#include "Offload/UI/RecordingsSectionPresentation.h"
#include "Settings/Store/AppSettings.h"
#include "Support/WorkerThreads.h"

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
    : QObject(parent),
      m_settings(settings),
      m_destinations(destinations),
      m_sweeper(sweeper),
      m_selectedCommands(std::make_unique<ObjectCommandsModel>(ObjectCommandList {},
                                                                ObjectCommandPresentation::textOnly))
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
        for (auto signal : {&DestinationsModel::summariesChanged, &DestinationsModel::probingChanged,
                            &DestinationsModel::reconnectingChanged}) {
            connect(m_destinations, signal, this, &OffloadSettingsModel::updatePage);
        }
    }
    if (m_sweeper) {
        connect(m_sweeper, &OffloadSweeper::isRunningChanged, this, &OffloadSettingsModel::refresh);
        connect(m_sweeper, &OffloadSweeper::lastReportChanged, this, &OffloadSettingsModel::changed);
        connect(m_sweeper, &OffloadSweeper::lastRunAtChanged, this, &OffloadSettingsModel::changed);
    }
    QPointer<OffloadSettingsModel> self(this);
    ObjectCommandGroup adds;
    for (const auto& [title, kind] : {std::pair {"External Volume", "external"}, std::pair {"S3-compatible", "s3"},
                                      std::pair {"SFTP", "sftp"}}) {
        ObjectCommand add;
        add.title = QString::fromUtf8(title);
        add.a11yID = QStringLiteral("addDestination-") + QString::fromUtf8(kind);
        add.perform = [self, kind] {
            if (self) self->showAdd(QString::fromUtf8(kind));
        };
        adds.push_back(std::move(add));
    }
    m_addCommands = std::make_unique<ObjectCommandsModel>(ObjectCommandList {std::move(adds)},
                                                          ObjectCommandPresentation::textOnly);
    refresh();
}

OffloadSettingsModel::~OffloadSettingsModel() = default;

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
    return RecordingsSection::lastAttempt(QDateTime::fromMSecsSinceEpoch(millis), QLocale());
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
        bool ready = false;
        if (const auto probe = m_destinations->probes().find(summary.id); probe != m_destinations->probes().end()) {
            status = text(DestinationForms::connectionStatus(probe->second));
            ready = DestinationForms::isReady(probe->second);
        }
        row["status"] = status;
        row["statusReady"] = ready;
        row["symbol"] = text(DestinationForms::kindSymbol(summary.type));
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

// The destinations sheet

QString OffloadSettingsModel::page() const
{
    return text(DestinationForms::pageName(m_page));
}

QString OffloadSettingsModel::selection() const
{
    return text(m_selection.value_or(""));
}

QString OffloadSettingsModel::removeHelp() const
{
    return text(DestinationForms::removeHelp(m_selection.has_value()));
}

bool OffloadSettingsModel::moreEnabled() const
{
    return m_selection && isListed(*m_selection);
}

QString OffloadSettingsModel::disconnectMessage() const
{
    return text(DestinationForms::disconnectMessage(m_disconnectCount));
}

bool OffloadSettingsModel::isListed(const std::string& id) const
{
    return m_destinations && m_destinations->summaryType(id).has_value();
}

void OffloadSettingsModel::resetSheet()
{
    m_route = {};
    m_selection.reset();
    m_disconnectID.reset();
    m_confirmsDisconnect = false;
    updatePage();
}

void OffloadSettingsModel::showAdd(const QString& kind)
{
    const auto type = destinationTypeFromRaw(kind.toStdString());
    if (!type) return;
    m_route = {DestinationForms::SheetRoute::Kind::add, *type, {}};
    updatePage();
}

void OffloadSettingsModel::showEdit(const QString& id)
{
    if (!isListed(id.toStdString())) return;
    m_selection = id.toStdString();
    m_route = {DestinationForms::SheetRoute::Kind::edit, DestinationType::externalVolume, id.toStdString()};
    updatePage();
}

void OffloadSettingsModel::showList()
{
    m_route = {};
    updatePage();
}

void OffloadSettingsModel::select(const QString& id)
{
    m_selection = id.isEmpty() ? std::nullopt : std::optional(id.toStdString());
    updatePage();
}

void OffloadSettingsModel::updatePage()
{
    std::optional<DestinationType> listed;
    if (m_route.kind == DestinationForms::SheetRoute::Kind::edit && m_destinations) {
        listed = m_destinations->summaryType(m_route.id);
    }
    const auto page = DestinationForms::sheetPage(m_route, listed);
    const bool formPage = page != DestinationForms::SheetPage::list && page != DestinationForms::SheetPage::missing;
    if (!formPage) {
        if (m_formRoute) {
            ++m_formGeneration;
            m_form.reset();
            m_formRoute.reset();
        }
        m_page = page;
    } else if (m_formRoute != m_route && m_destinations) {
        // Another form: the one shown goes, with anything it was waiting for.
        ++m_formGeneration;
        m_form.reset();
        m_formRoute = m_route;
        if (m_route.kind == DestinationForms::SheetRoute::Kind::add) {
            switch (m_route.type) {
            case DestinationType::externalVolume:
                m_form = makeForm<ExternalVolumeFormModel>(*m_destinations, std::nullopt, std::nullopt);
                break;
            case DestinationType::s3:
                m_form = makeForm<S3FormModel>(*m_destinations, std::nullopt, std::nullopt);
                break;
            case DestinationType::sftp:
                m_form = makeForm<SFTPFormModel>(*m_destinations, std::nullopt, std::nullopt);
                break;
            }
            connect(m_form.get(), &DestinationFormModel::done, this, &OffloadSettingsModel::showList);
            m_page = page;
        } else {
            // The stored configuration is read first; the list shows until it is there.
            m_page = DestinationForms::SheetPage::list;
            auto opening = openForm(*listed, m_route.id, m_formGeneration);
            (void)opening;
        }
    }
    m_selectedCommands->setCommands(m_selection ? commandGroups(*m_selection) : ObjectCommandList {});
    Q_EMIT sheetChanged();
}

QCoro::Task<> OffloadSettingsModel::openForm(DestinationType type, std::string id, std::uint64_t generation)
{
    QPointer<OffloadSettingsModel> self(this);
    const OffloadDestinationStore store = m_destinations->store();
    // A configuration that cannot be read opens the form empty, as for a new destination.
    FormPtr form;
    switch (type) {
    case DestinationType::externalVolume: {
        auto reading = awaitOnWorker([store, id] { return store.externalConfig(id); });
        const auto read = co_await std::move(reading);
        if (!self || !self->m_destinations || generation != self->m_formGeneration) co_return;
        std::optional<ExternalVolumeFormModel::Editing> editing;
        if (read && *read) editing = **read;
        form = makeForm<ExternalVolumeFormModel>(*self->m_destinations,
                                                         editing ? std::optional(id) : std::nullopt, editing);
        break;
    }
    case DestinationType::s3: {
        auto reading = awaitOnWorker([store, id] { return store.s3Config(id); });
        const auto read = co_await std::move(reading);
        if (!self || !self->m_destinations || generation != self->m_formGeneration) co_return;
        std::optional<S3FormModel::Editing> editing;
        if (read && *read) editing = **read;
        form = makeForm<S3FormModel>(*self->m_destinations, editing ? std::optional(id) : std::nullopt,
                                             editing);
        break;
    }
    case DestinationType::sftp: {
        auto reading = awaitOnWorker([store, id] { return store.sftpConfig(id); });
        const auto read = co_await std::move(reading);
        if (!self || !self->m_destinations || generation != self->m_formGeneration) co_return;
        std::optional<SFTPFormModel::Editing> editing;
        if (read && *read) editing = **read;
        form = makeForm<SFTPFormModel>(*self->m_destinations, editing ? std::optional(id) : std::nullopt,
                                               editing);
        break;
    }
    }
    self->m_form = std::move(form);
    connect(self->m_form.get(), &DestinationFormModel::done, self.data(), &OffloadSettingsModel::showList);
    self->m_page = DestinationForms::sheetPage(self->m_route, type);
    Q_EMIT self->sheetChanged();
}

ObjectCommandList OffloadSettingsModel::commandGroups(const std::string& id) const
{
    if (!m_destinations || !isListed(id)) return {};
    QPointer<OffloadSettingsModel> self(const_cast<OffloadSettingsModel*>(this));
    const QString qid = text(id);
    const auto make = [](QString title, QString symbol, QString a11y, bool enabled, std::function<void()> perform) {
        ObjectCommand command;
        command.title = std::move(title);
        command.systemImage = std::move(symbol);
        command.a11yID = std::move(a11y);
        command.isEnabled = enabled;
        command.perform = std::move(perform);
        return command;
    };
    ObjectCommand test = make(QStringLiteral("Test Connection"), QStringLiteral("arrow.triangle.2.circlepath"),
                              QStringLiteral("destination-test-") + qid, !m_destinations->probing().contains(id),
                              [self, qid] {
                                  if (self) self->testConnection(qid);
                              });
    ObjectCommand find = make(QStringLiteral("Find Moved Recordings"), QStringLiteral("magnifyingglass"),
                              QStringLiteral("destination-find-archived-") + qid,
                              !m_destinations->reconnecting().contains(id), [self, qid] {
                                  if (self) self->findMovedRecordings(qid);
                              });
    find.help = QStringLiteral("Find recordings already stored here and restore access for meetings in your library.");
    ObjectCommand edit = make(QStringLiteral("Edit\u2026"), QStringLiteral("pencil"),
                              QStringLiteral("destination-edit-") + qid, true, [self, qid] {
                                  if (self) self->showEdit(qid);
                              });
    return {{std::move(test), std::move(find)}, {std::move(edit)}};
}

ObjectCommandsModel* OffloadSettingsModel::rowCommands(const QString& id)
{
    m_rowCommands = std::make_unique<ObjectCommandsModel>(commandGroups(id.toStdString()),
                                                          ObjectCommandPresentation::textOnly);
    return m_rowCommands.get();
}

void OffloadSettingsModel::requestDisconnect()
{
    if (!m_selection) return;
    m_disconnectID = m_selection;
    auto reading = readMeetingCount(*m_selection, ++m_disconnectGeneration);
    (void)reading;
}

QCoro::Task<> OffloadSettingsModel::readMeetingCount(std::string id, std::uint64_t generation)
{
    QPointer<OffloadSettingsModel> self(this);
    if (!m_destinations) co_return;
    auto counting = awaitOnWorker([store = m_destinations->store(), id]() -> std::int64_t {
        const auto count = store.database().destinationMeetingCount(id);
        return count ? *count : 0;  // a failed count shows as 0
    });
    const std::int64_t count = co_await std::move(counting);
    if (!self || generation != self->m_disconnectGeneration) co_return;
    self->m_disconnectCount = count;
    self->m_confirmsDisconnect = true;
    Q_EMIT self->sheetChanged();
}

void OffloadSettingsModel::confirmDisconnect()
{
    m_confirmsDisconnect = false;
    if (m_disconnectID) {
        disconnect(text(*m_disconnectID));
        m_selection.reset();
        m_disconnectID.reset();
    }
    updatePage();
}

void OffloadSettingsModel::cancelDisconnect()
{
    m_confirmsDisconnect = false;
    Q_EMIT sheetChanged();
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
