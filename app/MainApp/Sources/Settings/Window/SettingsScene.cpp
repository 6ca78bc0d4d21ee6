#include "Settings/Window/SettingsScene.h"

#include "Settings/Store/AppSettings.h"

SettingsScene::SettingsScene(AppSettings& settings, Parts parts, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_parts(std::move(parts))
{
    rebuildRecognitionStats();
    connect(&m_settings, &AppSettings::activeWorkspaceIDChanged, this, &SettingsScene::rebuildRecognitionStats);
    // The battery rule's footer follows the window's estimate; the saved-voices row its count.
    if (m_parts.window && m_parts.batteryRule) {
        connect(m_parts.window.get(), &SettingsWindowModel::writeUpMinutesPerHourChanged, this,
                [this] { m_parts.batteryRule->setMinutesPerHour(m_parts.window->writeUpMinutesPerHour()); });
    }
    if (m_parts.window && m_parts.speakers) {
        connect(m_parts.window.get(), &SettingsWindowModel::countsChanged, this,
                [this] { m_parts.speakers->setSavedVoiceCount(m_parts.window->savedVoiceCount()); });
    }
}

SettingsScene::~SettingsScene() = default;

void SettingsScene::rebuildRecognitionStats()
{
    if (!m_parts.makeRecognitionStats) {
        return;
    }
    m_recognitionStats = m_parts.makeRecognitionStats();
    Q_EMIT recognitionStatsChanged();
}
