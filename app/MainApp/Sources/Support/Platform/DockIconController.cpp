#include "Support/Platform/DockIconController.h"

#include "Support/Logging.h"

TALLYHOLLOW_LOG(dockIconLog, "DockIconController")

std::string_view toString(DockActivationPolicy policy) noexcept
{
    switch (policy) {
    case DockActivationPolicy::regular:
        return "regular";
    case DockActivationPolicy::accessory:
        return "accessory";
    }
    return "accessory";
}

DockIconController::DockIconController(std::function<void(DockActivationPolicy)> applyPolicy, QObject* parent)
    : QObject(parent), m_applyPolicy(std::move(applyPolicy))
{
}

void DockIconController::logPolicy(DockActivationPolicy policy)
{
    qCInfo(dockIconLog).noquote() << logging::Line("activation_policy").field("policy", toString(policy)).text();
}

void DockIconController::registerWindow(QWindow* window)
{
    if (!window || m_registered.contains(window)) {
        return;
    }
    // A closed window is hidden first and destroyed later; either ends its registration.
    const QWindow* identity = window;
    auto hidden = connect(window, &QWindow::visibleChanged, this, [this, identity](bool visible) {
        if (!visible) {
            handleClose(identity);
        }
    });
    auto destroyed = connect(window, &QObject::destroyed, this, [this, identity] { handleClose(identity); });
    m_registered.emplace(identity, std::pair {hidden, destroyed});
    apply();
}

void DockIconController::handleClose(const QWindow* window)
{
    const auto found = m_registered.find(window);
    if (found == m_registered.end()) {
        return;
    }
    disconnect(found->second.first);
    disconnect(found->second.second);
    m_registered.erase(found);
    if (m_registered.empty()) {
        apply();
    }
}

void DockIconController::apply()
{
    const DockActivationPolicy wanted =
        m_registered.size() + m_opening.size() > 0 ? DockActivationPolicy::regular : DockActivationPolicy::accessory;
    if (wanted == m_appliedPolicy) {
        return;
    }
    m_appliedPolicy = wanted;
    if (m_applyPolicy) {
        m_applyPolicy(wanted);
    }
}
