#pragma once

#include "Power/PowerFacts.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class PowerFactsReader;

// The machine's power facts, as the hold decision reads them. Forced facts (the developer
// switch) win over what the system reports, for the whole run. Lives on the main thread.
class PowerStateMonitor : public QObject {
    Q_OBJECT
public:
    // A synchronous source, for fixed facts.
    using Source = std::function<PowerFacts()>;

    explicit PowerStateMonitor(Source source = interimSource(), QObject* parent = nullptr);
    // The system's facts, read without blocking: until the first reading arrives the monitor
    // reports a desktop on mains, which never holds processing for power.
    explicit PowerStateMonitor(std::unique_ptr<PowerFactsReader> reader, QObject* parent = nullptr);
    ~PowerStateMonitor() override;

    // No battery, on mains, power saving off, nominal heat.
    static Source interimSource();

    PowerFacts facts() const noexcept { return m_facts; }
    const std::optional<PowerFacts>& forcedFacts() const noexcept { return m_forced; }
    void setForcedFacts(std::optional<PowerFacts> forced);

    // Watches the system's changes and reads once; a second call does nothing.
    void start();
    bool isStarted() const noexcept { return m_started; }

    // Reads again (or takes the forced facts) and announces a change.
    void refresh();

Q_SIGNALS:
    void factsChanged();

private:
    void apply(const PowerFacts& next);

    Source m_source;
    std::unique_ptr<PowerFactsReader> m_reader;
    std::optional<PowerFacts> m_forced;
    PowerFacts m_facts;
    bool m_started = false;
};
