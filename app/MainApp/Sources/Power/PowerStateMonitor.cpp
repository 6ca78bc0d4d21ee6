#include "Power/PowerStateMonitor.h"

#include "Power/SystemPowerFacts.h"

PowerStateMonitor::PowerStateMonitor(Source source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_facts(m_source ? m_source() : PowerFacts::mains())
{
}

PowerStateMonitor::PowerStateMonitor(std::unique_ptr<PowerFactsReader> reader, QObject* parent)
    : QObject(parent)
    , m_reader(std::move(reader))
{
    connect(m_reader.get(), &PowerFactsReader::factsRead, this, [this](PowerFacts facts) {
        if (!m_forced) {
            apply(facts);
        }
    });
    connect(m_reader.get(), &PowerFactsReader::changed, this, &PowerStateMonitor::refresh);
    // The first reading starts now, so the facts are current before the monitor is started.
    m_reader->read();
}

PowerStateMonitor::~PowerStateMonitor() = default;

PowerStateMonitor::Source PowerStateMonitor::interimSource()
{
    return [] { return PowerFacts::mains(); };
}

void PowerStateMonitor::setForcedFacts(std::optional<PowerFacts> forced)
{
    m_forced = std::move(forced);
    refresh();
}

void PowerStateMonitor::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    if (m_reader) {
        m_reader->watch();
    }
    refresh();
}

void PowerStateMonitor::refresh()
{
    if (m_forced) {
        apply(*m_forced);
    } else if (m_reader) {
        m_reader->read();
    } else {
        apply(m_source ? m_source() : PowerFacts::mains());
    }
}

void PowerStateMonitor::apply(const PowerFacts& next)
{
    if (next == m_facts) {
        return;
    }
    m_facts = next;
    Q_EMIT factsChanged();
}
