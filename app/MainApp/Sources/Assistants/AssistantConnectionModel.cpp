#include "Assistants/AssistantConnectionModel.h"

#include <algorithm>

namespace {

using Kind = AssistantRowStatus::Kind;

bool entryIs(const HostEntries& entries, AssistantHost host, HostEntry::Kind kind)
{
    const auto found = entries.find(host);
    return found != entries.end() && found->second.kind == kind;
}

}  // namespace

AssistantConnectionModel::AssistantConnectionModel(LiveAssistantConnectionService service, std::string bridgePath, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_bridgePath(std::move(bridgePath))
    , m_presence(m_service.presentFamilies())
{
    rebuild();
}

void AssistantConnectionModel::setPlan(std::optional<AssistantPlan> plan)
{
    if (plan != m_plan) {
        m_plan = std::move(plan);
        Q_EMIT planChanged();
    }
}

void AssistantConnectionModel::setManaging(std::optional<AssistantFamily> family)
{
    if (family != m_managing) {
        m_managing = family;
        Q_EMIT managingChanged();
    }
}

void AssistantConnectionModel::rebuild()
{
    for (auto it = m_awaitingApp.begin(); it != m_awaitingApp.end();) {
        const auto entries = m_entries.find(*it);
        const bool installed = entries != m_entries.end() && entryIs(entries->second, AssistantHost::claudeDesktop, HostEntry::Kind::ours);
        it = installed ? m_awaitingApp.erase(it) : std::next(it);
    }
    std::vector<AssistantPresence> shown;
    for (const auto& presence : m_presence) {
        if (!m_checked.contains(presence.family) || m_installs.contains(presence.family)) {
            shown.push_back(presence);
        }
    }
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.family < b.family; });
    std::vector<Row> rows;
    for (const auto& presence : shown) {
        rows.push_back(row(presence));
    }
    if (rows != m_rows) {
        m_rows = std::move(rows);
        Q_EMIT rowsChanged();
    }
}

AssistantConnectionModel::Row AssistantConnectionModel::row(const AssistantPresence& presence) const
{
    const AssistantFamily family = presence.family;
    std::vector<AssistantHost> hosts;
    if (const auto install = m_installs.find(family); install != m_installs.end()) {
        for (const auto host : hostsOf(family)) {
            if (install->second.executables.contains(host)) {
                hosts.push_back(host);
            }
        }
    }
    const auto found = m_entries.find(family);
    const HostEntries entries = found == m_entries.end() ? HostEntries {} : found->second;
    const auto base = AssistantRowStatus::aggregate(entries, hosts);
    const bool hasDesktop = std::find(hosts.begin(), hosts.end(), AssistantHost::claudeDesktop) != hosts.end();
    const bool managedInApp = hasDesktop && (entryIs(entries, AssistantHost::claudeDesktop, HostEntry::Kind::ours)
                                             || entryIs(entries, AssistantHost::claudeDesktop, HostEntry::Kind::turnedOff));

    Row row;
    row.family = family;
    row.appPath = presence.appPath;
    switch (base.kind) {
    case Kind::turnedOffInApp:
    case Kind::connected: row.action = managedInApp ? AssistantAction::manageInApp : AssistantAction::remove; break;
    case Kind::conflict: row.action = AssistantAction::replace; break;
    default: row.action = AssistantAction::connect; break;
    }
    row.canRemoveOwnParts = std::any_of(hosts.begin(), hosts.end(), [&](AssistantHost host) {
        return host != AssistantHost::claudeDesktop && entryIs(entries, host, HostEntry::Kind::ours);
    });
    row.isEnabled = !m_working && (base.kind == Kind::connectedOnly || base.kind == Kind::turnedOffInApp || base.kind == Kind::conflict
                                   || base.kind == Kind::notConnected || base.kind == Kind::connected);

    // A companion inside an AppImage's mount goes away with it: nothing may register it.
    if (m_bridgePath.find("/.mount_") != std::string::npos) {
        row.status = AssistantRowStatus::of(Kind::notInApplications);
        row.isEnabled = false;
    } else if (m_working && m_working->family == family) {
        row.status = AssistantRowStatus::forAction(Kind::working, m_working->action);
    } else if (const auto failure = m_failures.find(family); failure != m_failures.end()) {
        row.status = AssistantRowStatus::forAction(Kind::failed, failure->second);
    } else if (m_awaitingApp.contains(family) && hasDesktop && entryIs(entries, AssistantHost::claudeDesktop, HostEntry::Kind::absent)) {
        row.status = AssistantRowStatus::of(Kind::finishInApp);
    } else if (base.kind != Kind::connected) {
        row.status = base;
    } else if (m_restartSince.contains(family)) {
        row.status = AssistantRowStatus::of(Kind::restartPending);
    } else {
        row.status = AssistantRowStatus::of(Kind::connected);
    }
    return row;
}

QCoro::Task<void> AssistantConnectionModel::refresh()
{
    if (m_isRefreshing || m_working) {
        co_return;
    }
    m_isRefreshing = true;
    m_presence = m_service.presentFamilies();
    m_failures.clear();
    const std::vector<AssistantPresence> presence = m_presence;
    for (const auto& present : presence) {
        const AssistantFamily family = present.family;
        auto resolving = m_service.resolve(present);
        const std::optional<AssistantInstall> install = co_await resolving;
        if (install) {
            m_installs[family] = *install;
            auto reading = m_service.entries(*install, m_bridgePath);
            HostEntries entries = co_await reading;
            m_entries[family] = std::move(entries);
        } else {
            m_installs.erase(family);
            m_entries.erase(family);
        }
        m_checked.insert(family);
        if (const auto since = m_restartSince.find(family);
            since != m_restartSince.end() && !m_service.launchedBefore(since->second, family)) {
            m_restartSince.erase(since);
        }
    }
    rebuild();
    m_isRefreshing = false;
}

QCoro::Task<void> AssistantConnectionModel::press(AssistantFamily family)
{
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& row) { return row.family == family; });
    if (found == m_rows.end() || !found->isEnabled || !m_installs.contains(family) || !m_entries.contains(family)) {
        co_return;
    }
    switch (found->action) {
    case AssistantAction::remove: co_await removeOwnParts(family); break;
    case AssistantAction::manageInApp: setManaging(family); break;
    case AssistantAction::connect:
    case AssistantAction::replace:
        setPlan(AssistantPlan::make(family, m_entries.at(family), m_installs.at(family).executables, m_bridgePath));
        break;
    }
}

QCoro::Task<void> AssistantConnectionModel::removeOwnParts(AssistantFamily family)
{
    setManaging(std::nullopt);
    if (!m_installs.contains(family) || !m_entries.contains(family)) {
        co_return;
    }
    auto plan = AssistantPlan::removal(family, m_entries.at(family), m_installs.at(family).executables);
    if (!plan) {
        co_return;
    }
    co_await execute(std::move(*plan));
}

QCoro::Task<void> AssistantConnectionModel::confirm()
{
    if (!m_plan) {
        co_return;
    }
    AssistantPlan plan = *m_plan;
    setPlan(std::nullopt);
    co_await execute(std::move(plan));
}

QCoro::Task<void> AssistantConnectionModel::execute(AssistantPlan plan)
{
    const AssistantFamily family = plan.family;
    const AssistantAction action = plan.action;
    if (!m_installs.contains(family)) {
        co_return;
    }
    const AssistantInstall install = m_installs.at(family);
    m_working = Working {family, action};
    m_failures.erase(family);
    rebuild();
    const auto started = std::chrono::system_clock::now();

    auto before = m_service.entries(install, m_bridgePath);
    const HostEntries current = co_await before;
    bool desktopHanded = false;  // the bundle reached Claude Desktop
    if (current == plan.basedOn) {  // the hosts are as the plan was made for
        for (const auto& step : plan.steps) {
            auto running = m_service.run(step);
            const bool succeeded = co_await running;
            desktopHanded = desktopHanded || (step.host == AssistantHost::claudeDesktop && succeeded);
            if (!succeeded) {
                break;
            }
        }
    }
    const bool hasDesktopStep = std::any_of(plan.steps.begin(), plan.steps.end(),
                                            [](const AssistantStep& step) { return step.host == AssistantHost::claudeDesktop; });
    const bool desktopFailed = hasDesktopStep && !desktopHanded;

    auto after = m_service.entries(install, m_bridgePath);
    HostEntries entries = co_await after;
    m_entries[family] = entries;
    const HostEntry::Kind wanted = action == AssistantAction::remove ? HostEntry::Kind::absent : HostEntry::Kind::ours;
    const bool reached = std::all_of(plan.steps.begin(), plan.steps.end(), [&](const AssistantStep& step) {
        return step.host == AssistantHost::claudeDesktop || entryIs(entries, step.host, wanted);
    });
    if (!reached || desktopFailed) {
        m_failures[family] = action;
    } else if (action == AssistantAction::remove) {
        m_restartSince.erase(family);
    } else {
        const bool changedCodex = std::any_of(plan.steps.begin(), plan.steps.end(),
                                              [](const AssistantStep& step) { return step.host == AssistantHost::codex; });
        if (changedCodex && m_service.launchedBefore(started, family)) {
            m_restartSince[family] = started;
        }
    }
    if (desktopHanded) {
        m_awaitingApp.insert(family);
    }
    m_working.reset();
    rebuild();
}
