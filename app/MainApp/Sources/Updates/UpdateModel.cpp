#include "Updates/UpdateModel.h"

UpdateModel::UpdateModel(HiddenVersionStore store, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_hiddenVersion(m_store.read ? m_store.read() : std::nullopt)
{
}

void UpdateModel::setReported(UpdateState state)
{
    if (state == m_reported) return;
    m_reported = std::move(state);
    Q_EMIT changed();
}

void UpdateModel::setRecording(bool recording)
{
    if (recording == m_recording) return;
    m_recording = recording;
    Q_EMIT changed();
}

void UpdateModel::setLastChecked(std::optional<TimePoint> when)
{
    if (when == m_lastChecked) return;
    m_lastChecked = when;
    Q_EMIT changed();
}

void UpdateModel::setAutomaticChecks(bool on)
{
    if (on == m_automaticChecks) return;
    m_automaticChecks = on;
    Q_EMIT changed();
}

UpdateState UpdateModel::state() const
{
    if (m_recording && (m_reported.kind == UpdateState::Kind::available || m_reported.kind == UpdateState::Kind::ready)) {
        return UpdateState::held(m_reported.version.value_or(""));
    }
    return m_reported;
}

bool UpdateModel::isHiddenForThisVersion() const
{
    const UpdateState shown = state();
    return shown.isPending() && m_hiddenVersion && shown.version == m_hiddenVersion;
}

void UpdateModel::hidePendingVersion()
{
    const UpdateState shown = state();
    if (!shown.isPending() || !shown.version) return;
    const bool differs = m_hiddenVersion != shown.version;
    m_hiddenVersion = shown.version;
    if (m_store.write) m_store.write(*shown.version);
    if (differs) Q_EMIT changed();
}
