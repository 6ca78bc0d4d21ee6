#pragma once

#include "Intents/IntentActions.h"

class AppState;

// The running application as the desktop's actions reach it.
class AppIntentHandler : public IntentActionHandling {
public:
    explicit AppIntentHandler(AppState& state) : m_state(state) {}

    bool meetingsLocked() const override;
    bool watchAcknowledgementMissing() const override;
    bool isWatching() const override;
    void toggleWatching() override;
    std::optional<std::string> lastFinishedMeetingSlug() const override;
    void post(const QString& name, const QHash<QString, QString>& userInfo) override;
    QCoro::Task<int> enqueueExistingFiles(std::vector<std::filesystem::path> files) override;

private:
    AppState& m_state;
};
