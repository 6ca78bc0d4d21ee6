#pragma once

#include "Detection/AppPickerModel.h"
#include "Detection/DesktopRunningAppsProvider.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

// The Record App picker as the views see it: the running applications of the desktop, the
// search, the title and the choice, over the picker model. Main thread.
class AppPickerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList visibleApps READ visibleApps NOTIFY visibleAppsChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString meetingTitle READ meetingTitle WRITE setMeetingTitle NOTIFY meetingTitleChanged)
    Q_PROPERTY(int selectedPID READ selectedPID NOTIFY selectedChanged)  // 0: none
    Q_PROPERTY(QString selectedAppName READ selectedAppName NOTIFY selectedChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY selectedChanged)
public:
    // The desktop's running applications, this program left out.
    explicit AppPickerViewModel(QObject* parent = nullptr);
    AppPickerViewModel(std::unique_ptr<RunningAppsProvider> provider, QObject* parent = nullptr);
    ~AppPickerViewModel() override;

    QVariantList visibleApps() const;
    QString query() const { return QString::fromStdString(m_model->query()); }
    void setQuery(const QString& query) { m_model->setQuery(query.toStdString()); }
    QString meetingTitle() const { return QString::fromStdString(m_model->meetingTitle()); }
    void setMeetingTitle(const QString& title) { m_model->setMeetingTitle(title.toStdString()); }
    int selectedPID() const { return m_model->selectedPID().value_or(0); }
    QString selectedAppName() const;
    bool canStart() const { return m_model->selectedApp().has_value(); }

    Q_INVOKABLE void load() { m_model->load(); }
    Q_INVOKABLE void select(int pid) { m_model->select(pid > 0 ? std::optional<int32_t>(pid) : std::nullopt); }
    Q_INVOKABLE void reset() { m_model->reset(); }
    // The request for `workspaceID`, then the picker is reset; empty without a choice.
    Q_INVOKABLE QVariantMap takeRequest(const QString& workspaceID);
    std::optional<ManualRecordingRequest> takeResolvedRequest(const std::string& workspaceID);

Q_SIGNALS:
    void visibleAppsChanged();
    void queryChanged();
    void meetingTitleChanged();
    void selectedChanged();

private:
    std::unique_ptr<RunningAppsProvider> m_provider;
    std::string m_workspaceID;
    std::unique_ptr<AppPickerModel> m_model;
};
