#pragma once

#include "Assistants/AssistantConnectionService.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The state behind the AI Assistants tab's list of hosts: one row per assistant family found,
// its status and button, the plan awaiting confirmation, and what is still pending outside the
// application (an app to restart, an extension to accept in Claude Desktop). Every outside
// effect goes through the connection service. Main thread only.
class AssistantConnectionModel : public QObject {
    Q_OBJECT

public:
    struct Row {
        AssistantFamily family = AssistantFamily::claude;
        std::optional<std::string> appPath;
        AssistantRowStatus status;
        AssistantAction action = AssistantAction::connect;
        bool isEnabled = false;
        bool canRemoveOwnParts = false;  // a command-line host carries our registration
        friend bool operator==(const Row&, const Row&) = default;
    };

    AssistantConnectionModel(LiveAssistantConnectionService service, std::string bridgePath, QObject* parent = nullptr);

    const std::vector<Row>& rows() const { return m_rows; }
    const std::optional<AssistantPlan>& plan() const { return m_plan; }
    void cancelPlan() { setPlan(std::nullopt); }  // the confirmation's cancel
    const std::optional<AssistantFamily>& managing() const { return m_managing; }
    void setManaging(std::optional<AssistantFamily> family);
    bool isRefreshing() const { return m_isRefreshing; }

    // Finds the families again and reads every host's registration.
    QCoro::Task<void> refresh();
    // The row's button.
    QCoro::Task<void> press(AssistantFamily family);
    // Removes this application's command-line registrations of the family, unconfirmed.
    QCoro::Task<void> removeOwnParts(AssistantFamily family);
    // Runs the plan awaiting confirmation.
    QCoro::Task<void> confirm();

Q_SIGNALS:
    void rowsChanged();
    void planChanged();
    void managingChanged();

private:
    struct Working {
        AssistantFamily family;
        AssistantAction action;
    };
    void setPlan(std::optional<AssistantPlan> plan);
    void rebuild();
    Row row(const AssistantPresence& presence) const;
    QCoro::Task<void> execute(AssistantPlan plan);

    LiveAssistantConnectionService m_service;
    std::string m_bridgePath;
    std::vector<Row> m_rows;
    std::optional<AssistantPlan> m_plan;
    std::optional<AssistantFamily> m_managing;
    std::vector<AssistantPresence> m_presence;
    std::map<AssistantFamily, AssistantInstall> m_installs;
    std::set<AssistantFamily> m_checked;
    std::map<AssistantFamily, HostEntries> m_entries;
    std::optional<Working> m_working;
    std::map<AssistantFamily, AssistantAction> m_failures;
    std::map<AssistantFamily, std::chrono::system_clock::time_point> m_restartSince;
    std::set<AssistantFamily> m_awaitingApp;
    bool m_isRefreshing = false;
};
