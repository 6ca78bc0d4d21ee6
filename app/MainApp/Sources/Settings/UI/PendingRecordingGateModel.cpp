#include "Settings/UI/PendingRecordingGateModel.h"

#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"

namespace {

PendingRecordingGateModel::Sheet toSheet(RecordingGateSheet sheet)
{
    switch (sheet) {
    case RecordingGateSheet::closeAtOnce:
        return PendingRecordingGateModel::Sheet::CloseAtOnce;
    case RecordingGateSheet::responsibility:
        return PendingRecordingGateModel::Sheet::RecordingResponsibility;
    case RecordingGateSheet::callDetection:
        return PendingRecordingGateModel::Sheet::CallDetection;
    case RecordingGateSheet::proceedAtOnce:
        return PendingRecordingGateModel::Sheet::ProceedAtOnce;
    }
    return PendingRecordingGateModel::Sheet::CloseAtOnce;
}

}  // namespace

PendingRecordingGateModel::PendingRecordingGateModel(RecordingGateCoordinator& coordinator, AppSettings& settings,
                                                     QString appVersion, SettingsFile::Clock clock, QObject* parent)
    : QObject(parent)
    , m_coordinator(&coordinator)
    , m_settings(&settings)
    , m_appVersion(std::move(appVersion))
    , m_clock(std::move(clock))
{
    connect(&coordinator, &RecordingGateCoordinator::pendingActionChanged, this, &PendingRecordingGateModel::refresh);
    connect(&settings, &AppSettings::watchStartRequirementChanged, this, &PendingRecordingGateModel::refresh);
    refresh();
}

void PendingRecordingGateModel::refresh()
{
    if (!m_coordinator || !m_settings) {
        return;
    }
    const Sheet next = toSheet(
        PendingRecordingGatePresentation::sheet(m_coordinator->pendingAction(), m_settings->watchStartRequirement()));
    if (next == m_sheet) {
        return;
    }
    m_sheet = next;
    setErrorText({});  // a new sheet starts clean
    Q_EMIT sheetChanged();
}

void PendingRecordingGateModel::setErrorText(const QString& text)
{
    if (text == m_errorText) {
        return;
    }
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

bool PendingRecordingGateModel::granted(const SettingsWriteResult& written)
{
    if (written) {
        setErrorText({});
        return true;
    }
    // The sheet promises the acknowledgement is kept: don't go on as if it were.
    setErrorText(QStringLiteral("Your agreement couldn't be saved, so nothing was started. ")
                 + QString::fromStdString(written.error().userMessage()));
    return false;
}

void PendingRecordingGateModel::contentAppeared()
{
    if (!m_coordinator) {
        return;
    }
    switch (m_sheet) {
    case Sheet::CloseAtOnce:
        Q_EMIT closeRequested();
        break;
    case Sheet::ProceedAtOnce:
        m_coordinator->confirm();
        Q_EMIT closeRequested();
        break;
    case Sheet::RecordingResponsibility:
    case Sheet::CallDetection:
        break;
    }
}

void PendingRecordingGateModel::confirmResponsibility()
{
    if (!m_coordinator || !m_settings) {
        return;
    }
    if (!granted(m_settings->grantRecordingResponsibility(m_clock(), m_appVersion))) {
        return;
    }
    switch (PendingRecordingGatePresentation::afterResponsibilityGranted(m_coordinator->pendingAction(),
                                                                         m_settings->watchStartRequirement())) {
    case PendingRecordingGatePresentation::AfterResponsibility::stayOpen:
        return;  // the call-detection sheet shows next, in the same window
    case PendingRecordingGatePresentation::AfterResponsibility::confirmAndClose:
        m_coordinator->confirm();
        break;
    case PendingRecordingGatePresentation::AfterResponsibility::close:
        break;
    }
    Q_EMIT closeRequested();
}

void PendingRecordingGateModel::confirmCallDetection()
{
    if (!m_coordinator || !m_settings) {
        return;
    }
    if (!granted(m_settings->grantCallDetectionAcknowledgement(m_clock(), m_appVersion))) {
        return;
    }
    m_coordinator->confirm();
    Q_EMIT closeRequested();
}

void PendingRecordingGateModel::cancel()
{
    if (m_coordinator) {
        m_coordinator->cancel();
    }
    Q_EMIT closeRequested();
}
