#include "MainWindow/Library/UI/PeopleLibraryModel.h"

#include "Meetings/People/PersonExportService.h"
#include "Settings/Store/AppSettings.h"
#include "Support/WorkerThreads.h"
#include "UI/Toast.h"
#include "UI/ToastCenter.h"

#include <qcoro/qcorofuture.h>

PersonExportSheetModel::PersonExportSheetModel(QString name, Export exporter, std::function<QString()> lastError,
                                               std::function<void(const std::filesystem::path&)> written,
                                               std::function<void()> close, QObject* parent)
    : QObject(parent)
    , m_export(std::move(exporter))
    , m_lastError(std::move(lastError))
    , m_written(std::move(written))
    , m_close(std::move(close))
{
    m_state.name = name.toStdString();
}

void PersonExportSheetModel::setName(const QString& name)
{
    if (name.toStdString() == m_state.name) return;
    m_state.edit(name.toStdString());
    Q_EMIT changed();
}

void PersonExportSheetModel::exportPerson()
{
    auto person = m_state.begin();
    if (!person) return;
    Q_EMIT changed();
    run(this, m_export, m_lastError, m_written, std::move(*person));
}

void PersonExportSheetModel::cancel()
{
    if (m_close) m_close();
}

QCoro::Task<> PersonExportSheetModel::run(QPointer<PersonExportSheetModel> self, Export exporter,
                                          std::function<QString()> lastError,
                                          std::function<void(const std::filesystem::path&)> written, std::string person)
{
    // A closed sheet does not stop the export; its success is still announced.
    const auto file = co_await exporter(std::move(person));
    if (file) {
        if (self && self->m_close) self->m_close();
        written(*file);
        co_return;
    }
    if (!self) co_return;
    const QString error = lastError ? lastError() : QString();
    self->m_state.finished(false, error.isEmpty() ? std::nullopt : std::optional<std::string>(error.toStdString()));
    Q_EMIT self->changed();
}

PeopleLibraryModel::PeopleLibraryModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    AppSettings* settings = m_services.settings;
    for (auto signal : {&AppSettings::speakerRecognitionEnabledChanged, &AppSettings::speakerRecognitionConsentChanged,
                        &AppSettings::microphoneSelectionChanged, &AppSettings::recordOnlyChanged,
                        &AppSettings::micNameChanged}) {
        connect(settings, signal, this, &PeopleLibraryModel::changed);
    }
    connect(settings, &AppSettings::activeWorkspaceIDChanged, this, &PeopleLibraryModel::refreshCount);
    if (m_services.savedVoices) {
        connect(m_services.savedVoices, SIGNAL(voicesChanged()), this, SIGNAL(changed()));
    }
    refreshCount();
}

PeopleLibraryModel::~PeopleLibraryModel() = default;

PeopleSectionPresentation::Content PeopleLibraryModel::currentContent() const
{
    const bool hasList = m_services.savedVoices && m_services.savedVoices->property("voices").value<QObject*>() != nullptr;
    return PeopleSectionPresentation::content(m_services.settings->speakerRecognitionEnabled(),
                                              m_services.settings->speakerRecognitionConsent().acknowledgedTextVersion,
                                              hasList);
}

QString PeopleLibraryModel::content() const
{
    using C = PeopleSectionPresentation::Content;
    switch (currentContent()) {
    case C::recognitionOff:
        return QStringLiteral("off");
    case C::consentOutdated:
        return QStringLiteral("consent");
    case C::savedVoices:
        return QStringLiteral("list");
    case C::headerOnly:
        return QStringLiteral("header");
    }
    return {};
}

QString PeopleLibraryModel::unavailableTitle() const
{
    return QString::fromStdString(PeopleSectionPresentation::title(currentContent()));
}

QString PeopleLibraryModel::unavailableMessage() const
{
    using C = PeopleSectionPresentation::Content;
    switch (currentContent()) {
    case C::recognitionOff:
        return QString::fromStdString(PeopleSectionPresentation::offMessage(m_storedProfiles));
    case C::consentOutdated:
        return QString::fromStdString(PeopleSectionPresentation::consentMessage());
    case C::savedVoices:
    case C::headerOnly:
        return {};
    }
    return {};
}

bool PeopleLibraryModel::showsMicRow() const
{
    return m_services.settings->microphoneSelection().kind != MicrophoneSelection::Kind::none;
}

bool PeopleLibraryModel::micRowEnabled() const
{
    return !m_services.settings->recordOnly();
}

QString PeopleLibraryModel::micName() const
{
    return m_services.settings->micName();
}

void PeopleLibraryModel::setMicName(const QString& name)
{
    // Stored as typed, every keystroke, nothing trimmed; an empty name is stored too.
    (void)m_services.settings->setMicName(name);
}

void PeopleLibraryModel::openSettings()
{
    if (m_services.openSpeakerSettings) m_services.openSpeakerSettings();
}

void PeopleLibraryModel::beginExport()
{
    exportNamed(m_selectedPerson.value_or(std::string()));
}

void PeopleLibraryModel::exportNamed(const std::string& name)
{
    if (!m_services.personExport) return;
    QPointer<PersonExportService> service = m_services.personExport;
    QPointer<ToastCenter> toasts = m_services.toasts;
    const auto home = m_services.home;
    m_sheet.reset(std::make_unique<PersonExportSheetModel>(
        QString::fromStdString(name),
        [service](std::string person) -> QCoro::Task<std::optional<std::filesystem::path>> {
            if (!service) co_return std::nullopt;
            co_return co_await service->exportPerson(std::move(person));
        },
        [service] { return service ? service->lastError() : QString(); },
        [toasts, home](const std::filesystem::path& file) {
            if (toasts) toasts->show(Toast::exported({file}, file.parent_path(), home));
        },
        [this] { closeSheet(); }).release());
    Q_EMIT exportSheetChanged();
}

void PeopleLibraryModel::closeSheet()
{
    if (!m_sheet) return;
    m_sheet.reset();
    Q_EMIT exportSheetChanged();
}

void PeopleLibraryModel::selectionChanged(std::optional<std::string> name)
{
    m_selectedPerson = std::move(name);
}

void PeopleLibraryModel::refreshCount()
{
    if (!m_services.storedProfileCount) return;
    QPointer<PeopleLibraryModel> self(this);
    const WorkspaceID workspace {m_services.settings->activeWorkspaceID().toStdString()};
    [](QPointer<PeopleLibraryModel> self, WorkspaceID workspace,
       std::function<std::optional<std::int64_t>(const WorkspaceID&)> count) -> QCoro::Task<> {
        auto reading = runOnWorker([workspace, count] { return count(workspace).value_or(0); });
        const std::int64_t stored = co_await reading;
        if (!self || stored == self->m_storedProfiles) co_return;
        self->m_storedProfiles = stored;
        Q_EMIT self->changed();
    }(self, workspace, m_services.storedProfileCount);
}
