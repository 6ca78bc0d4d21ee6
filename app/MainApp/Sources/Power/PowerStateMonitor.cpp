#include "Power/PowerStateMonitor.h"

PowerStateMonitor::PowerStateMonitor(Source source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_facts(m_source ? m_source() : PowerFacts::mains())
{
}

PowerStateMonitor::Source PowerStateMonitor::interimSource()
{
    return [] { return PowerFacts::mains(); };
}

void PowerStateMonitor::setForcedFacts(std::optional<PowerFacts> forced)
{
    m_forced = std::move(forced);
    refresh();
}

void PowerStateMonitor::refresh()
{
    const PowerFacts next = m_forced ? *m_forced : (m_source ? m_source() : PowerFacts::mains());
    if (next == m_facts) {
        return;
    }
    m_facts = next;
    Q_EMIT factsChanged();
}
