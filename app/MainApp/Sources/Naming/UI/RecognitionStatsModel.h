#pragma once

#include "Meetings/Database/Workspace.h"
#include "Naming/UI/RecognitionStatsPresentation.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class RecognitionStatsLog;

// How recognition fared over the last 7, 30 or 90 days, for a workspace or for one saved voice.
// Counts stay on screen while a reload runs; a newer window or name drops the older answer.
class RecognitionStatsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
    Q_PROPERTY(bool forOneVoice READ forOneVoice NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int windowDays READ windowDays WRITE setWindowDays NOTIFY changed)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY changed)
    Q_PROPERTY(QVariantList windowChoices READ windowChoices CONSTANT)

public:
    using Clock = std::function<VoiceTimestamp()>;

    RecognitionStatsModel(std::shared_ptr<RecognitionStatsLog> log, WorkspaceID workspace,
                          std::optional<std::string> speakerName, Clock clock = {}, QObject* parent = nullptr);

    bool loaded() const noexcept { return m_aggregate.has_value(); }
    bool isEmpty() const noexcept { return m_aggregate && m_aggregate->total == 0; }
    bool forOneVoice() const noexcept { return m_speakerName.has_value(); }
    QString emptyText() const;
    QVariantList rows() const;
    int windowDays() const noexcept { return int(m_window); }
    void setWindowDays(int days);
    QString windowTitle() const;
    QVariantList windowChoices() const;
    const std::optional<RecognitionStats::Aggregate>& aggregate() const noexcept { return m_aggregate; }

    // Counts the window again; the view calls it when it comes on screen.
    Q_INVOKABLE void reload();
    void setSpeakerName(std::optional<std::string> name);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> load(QPointer<RecognitionStatsModel> self, std::uint64_t generation);

    std::shared_ptr<RecognitionStatsLog> m_log;
    WorkspaceID m_workspace;
    std::optional<std::string> m_speakerName;
    Clock m_clock;
    RecognitionStatsPresentation::WindowChoice m_window = RecognitionStatsPresentation::WindowChoice::thirty;
    std::optional<RecognitionStats::Aggregate> m_aggregate;
    std::uint64_t m_generation = 0;
};
