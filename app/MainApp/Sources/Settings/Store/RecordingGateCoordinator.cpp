#include "Settings/Store/RecordingGateCoordinator.h"

#include "Settings/Store/AppSettings.h"
#include "Support/Logging.h"

#include <sstream>

TALLYHOLLOW_LOG(recordingGateLog, "RecordingGate")

RecordingGateCoordinator::RecordingGateCoordinator(AppSettings* settings, Actions actions, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_actions(std::move(actions))
{
}

RecordingGateFacts RecordingGateCoordinator::facts() const
{
    RecordingGateFacts facts;
    facts.hasSettings = m_settings != nullptr;
    facts.requirement = m_settings ? m_settings->watchStartRequirement() : RecordingStartRequirement::satisfied;
    facts.canStartCallDetection = !m_actions.canStartCallDetection || m_actions.canStartCallDetection();
    facts.canStartManualRecording = !m_actions.canStartManualRecording || m_actions.canStartManualRecording();
    return facts;
}

void RecordingGateCoordinator::apply(const RecordingGateStep& step)
{
    if (step.pending != m_pending) {
        m_pending = step.pending;
        Q_EMIT pendingActionChanged();
    }
    std::ostringstream line;
    line << step.effect;
    qCInfo(recordingGateLog).noquote() << logging::Line("recording_gate_step").field("effect", line.str()).text();
    switch (step.effect) {
    case RecordingGateStep::Effect::nothing:
        break;
    case RecordingGateStep::Effect::showGate:
        if (m_actions.onNeedsGate) {
            m_actions.onNeedsGate();
        }
        break;
    case RecordingGateStep::Effect::startCallDetection:
        if (m_actions.startCallDetection) {
            m_actions.startCallDetection();
        }
        break;
    case RecordingGateStep::Effect::startManualRecording:
        if (m_actions.startManualRecording && step.request) {
            m_actions.startManualRecording(*step.request);
        }
        break;
    }
}

void RecordingGateCoordinator::requestCallDetection()
{
    apply(RecordingGatePolicy::requestCallDetection(m_pending, facts()));
}

void RecordingGateCoordinator::requestManualRecording(const ManualRecordingRequest& request)
{
    apply(RecordingGatePolicy::requestManualRecording(m_pending, request, facts()));
}

void RecordingGateCoordinator::requestManualRecording(int pid, const QString& appName, const QString& title,
                                                      const QString& workspaceID, bool titleIsUserChosen)
{
    requestManualRecording(ManualRecordingRequest{pid, appName.toStdString(), title.toStdString(),
                                                  workspaceID.toStdString(), titleIsUserChosen});
}

void RecordingGateCoordinator::confirm()
{
    apply(RecordingGatePolicy::confirm(m_pending, facts()));
}

void RecordingGateCoordinator::cancel()
{
    apply({std::nullopt, RecordingGateStep::Effect::nothing, std::nullopt});
}
