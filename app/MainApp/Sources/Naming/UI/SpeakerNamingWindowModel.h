#pragma once

#include "Naming/UI/SpeakerNamingDialogModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include "Pipeline/Queue/PipelineQueue.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class PipelineQueue;
class SpeakerNamingSession;

// The "Review Speakers" window: which waiting job it shows (the selection lives with the
// application state), the "Meeting" picker when two or more wait, and the naming dialog for
// the shown job, whose drafts and answer go to the naming session. GUI thread only.
class SpeakerNamingWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(bool hasData READ hasData NOTIFY changed)
    Q_PROPERTY(bool showsPicker READ showsPicker NOTIFY changed)
    Q_PROPERTY(QStringList jobTitles READ jobTitles NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(SpeakerNamingDialogModel* dialog READ dialog NOTIFY changed)

public:
    struct Services {
        PipelineQueue* queue = nullptr;
        AppSettings* settings = nullptr;
        std::function<std::optional<QUuid>()> selectedJobID;
        std::function<void(std::optional<QUuid>)> selectJob;
        std::function<void()> closeWindow;
        std::function<void()> openSettings;  // none until a settings navigator exists
        SpeakerNamingDialogModel::Presenter playback;  // store, snippet and scratch folders
        double gracePeriod = 0.75;
    };

    explicit SpeakerNamingWindowModel(Services services, QObject* parent = nullptr);
    ~SpeakerNamingWindowModel() override;

    bool hasData() const noexcept { return m_shownJob.has_value(); }
    bool showsPicker() const { return m_jobIDs.size() >= 2; }
    QStringList jobTitles() const { return m_jobTitles; }
    int selectedIndex() const;
    SpeakerNamingDialogModel* dialog() const noexcept { return m_shownJob ? m_dialog.get() : nullptr; }

    Q_INVOKABLE void selectIndex(int index);
    // The window came on screen: with no job waiting it closes at once.
    Q_INVOKABLE void windowAppeared();
    // The selection, the waiting jobs, the payloads or the settings changed.
    void refresh();
    // The processing queue is rebuilt when its settings change.
    void setQueue(PipelineQueue* next);

Q_SIGNALS:
    void changed();

private:
    SpeakerNamingSession* session() const;
    PipelineQueue* queue() const { return m_queue.data(); }
    QCoro::Task<void> complete(QUuid jobID, SpeakerNamingResult result);

    Services m_services;
    QPointer<PipelineQueue> m_queue;
    QPointer<QObject> m_connectedSession;
    std::unique_ptr<SpeakerNamingDialogModel> m_dialog;
    std::optional<QUuid> m_shownJob;
    std::vector<QUuid> m_jobIDs;
    QStringList m_jobTitles;
    bool m_hadWaitingJobs = false;
};
