#include "Naming/UI/PeopleSectionModel.h"

#include "UI/Toast.h"
#include "UI/ToastCenter.h"

PeopleSectionModel::PeopleSectionModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    refresh();
}

PeopleSectionModel::~PeopleSectionModel() = default;

void PeopleSectionModel::refresh()
{
    const bool inForce = m_services.recognitionInForce && m_services.recognitionInForce();
    const std::optional<WorkspaceID> workspace =
        inForce && m_services.activeWorkspace ? std::optional(m_services.activeWorkspace()) : std::nullopt;
    if (workspace == m_shownWorkspace && (m_voices != nullptr) == inForce) {
        return;
    }
    m_shownWorkspace = workspace;
    std::unique_ptr<KnownVoicesModel> previous = std::move(m_voices);
    if (workspace && m_services.makeMatcher) {
        QPointer<PeopleSectionModel> self(this);
        KnownVoicesInputs inputs;
        inputs.matcher = m_services.makeMatcher(*workspace);
        inputs.namingDialogActive = m_services.namingDialogActive && m_services.namingDialogActive();
        inputs.pipelineBusy = m_services.pipelineBusy && m_services.pipelineBusy();
        inputs.recognitionStatsLog = m_services.recognitionStatsLog;
        inputs.workspace = *workspace;
        inputs.erasure = m_services.erasure;
        inputs.onSelectionChange = m_services.selectionChanged;
        if (m_services.askExport) {
            inputs.onExportPerson = m_services.askExport;
        } else if (m_services.exportPerson) {
            inputs.onExportPerson = [self](const std::string& name) {
                if (self) {
                    exportPerson(self, name);
                }
            };
        }
        inputs.toasts = m_services.toasts;
        m_voices = std::make_unique<KnownVoicesModel>(std::move(inputs));
    }
    Q_EMIT voicesChanged();
    if (previous) {
        previous.release()->deleteLater();  // QML may still hold it until the page rebinds
    }
}

void PeopleSectionModel::queueChanged()
{
    if (m_voices) {
        m_voices->setNamingDialogActive(m_services.namingDialogActive && m_services.namingDialogActive());
        m_voices->setPipelineBusy(m_services.pipelineBusy && m_services.pipelineBusy());
    }
}

QCoro::Task<void> PeopleSectionModel::exportPerson(QPointer<PeopleSectionModel> self, std::string name)
{
    auto exporting = self->m_services.exportPerson(std::move(name));
    const auto written = co_await std::move(exporting);
    if (!self || !self->m_services.toasts) {
        co_return;
    }
    if (!written) {
        self->m_services.toasts->show(written.error());
        co_return;
    }
    const std::filesystem::path file = *written;
    self->m_services.toasts->show(Toast::exported({file}, file.parent_path(), self->m_services.home));
}
