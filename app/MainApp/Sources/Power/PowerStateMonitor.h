#pragma once

#include "Power/PowerFacts.h"

#include <QObject>

#include <functional>
#include <optional>

// The machine's power facts, as the hold decision reads them. Forced facts (the developer
// switch) win over what the source reports, for the whole run.
class PowerStateMonitor : public QObject {
    Q_OBJECT
public:
    // Reads the system once; the source stands in for UPower, power profiles and the thermal
    // zones until those readers exist.
    using Source = std::function<PowerFacts()>;

    explicit PowerStateMonitor(Source source = interimSource(), QObject* parent = nullptr);

    // No battery, on mains, power saving off, nominal heat.
    static Source interimSource();

    PowerFacts facts() const noexcept { return m_facts; }
    const std::optional<PowerFacts>& forcedFacts() const noexcept { return m_forced; }
    void setForcedFacts(std::optional<PowerFacts> forced);

    // Reads the source again (or takes the forced facts) and announces a change.
    void refresh();

Q_SIGNALS:
    void factsChanged();

private:
    Source m_source;
    std::optional<PowerFacts> m_forced;
    PowerFacts m_facts;
};
