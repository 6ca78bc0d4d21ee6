#pragma once

#include "MainWindow/Home/HomeDictionaryInsight.h"
#include "Meetings/Database/Workspace.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class MeetingsDatabase;

// The dictionary insight, loaded off the GUI thread: repeated corrections over the whole
// database, the term count of the active workspace. A reload asked for while one runs runs once
// more after it, so a workspace switch during a load never leaves the old workspace's count.
class HomeInsightsStore : public QObject {
    Q_OBJECT
public:
    HomeInsightsStore(std::shared_ptr<MeetingsDatabase> database, std::function<WorkspaceID()> workspaceProvider,
                      QObject* parent = nullptr);

    const HomeDictionaryInsight& insight() const noexcept { return m_insight; }
    bool isLoading() const noexcept { return m_loading; }

    // Returns once the newest insight is published; at once when a running reload takes it over.
    QCoro::Task<> reload();

Q_SIGNALS:
    void insightChanged();
    void loadingChanged();

private:
    void setLoading(bool loading);

    std::shared_ptr<MeetingsDatabase> m_database;
    std::function<WorkspaceID()> m_workspaceProvider;
    HomeDictionaryInsight m_insight;
    bool m_loading = false;
    bool m_reloadAgain = false;
};
