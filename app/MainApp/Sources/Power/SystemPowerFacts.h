#pragma once

#include "Power/PowerFacts.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The pure parts of reading the machine's power facts, kept apart so they are tested without a bus.
namespace SystemPowerRules {

// ⌊energy × 100 ÷ full⌋ clamped to 0…100; none when the full energy is not positive.
std::optional<int> batteryPercent(double energy, double energyFull) noexcept;

struct ThermalTrip {
    std::string type;  // "critical", "hot", "passive", "active"
    int milliCelsius = 0;
};
struct ThermalZone {
    std::optional<int> milliCelsius;
    std::vector<ThermalTrip> trips;
};

// The hottest verdict over all zones: at or above a critical or hot trip is critical, at or
// above a passive trip serious, within 10 °C of any of those fair. Fan ("active") trips say
// nothing about heat that should hold work.
ThermalState thermalState(const std::vector<ThermalZone>& zones) noexcept;

// Reads /sys/class/thermal (or a fake of it); unreadable zones or trips are left out. Blocking.
std::vector<ThermalZone> readThermalZones(const std::filesystem::path& root);

}  // namespace SystemPowerRules

// Something that reads the power facts without blocking and says when they may have changed.
class PowerFactsReader : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Subscribes to the system's change signals; called once.
    virtual void watch() = 0;
    // Starts a reading; the answer comes as factsRead.
    virtual void read() = 0;

Q_SIGNALS:
    void factsRead(PowerFacts facts);
    void changed();
};

// UPower (battery, AC), power-profiles-daemon ("power-saver"), logind (waking from sleep) on the
// system bus, and the thermal zones, polled. Every bus call is asynchronous; without a daemon
// the machine counts as a desktop on mains with power saving off.
class SystemPowerFactsReader : public PowerFactsReader {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds thermalPollInterval {10};

    explicit SystemPowerFactsReader(QDBusConnection bus, std::filesystem::path thermalRoot = "/sys/class/thermal",
                                    QObject* parent = nullptr);

    void watch() override;
    void read() override;

private Q_SLOTS:
    void prepareForSleep(bool goingToSleep);

private:
    QCoro::Task<> readNow();
    QCoro::Task<std::optional<std::string>> activeProfile();

    QDBusConnection m_bus;
    std::filesystem::path m_thermalRoot;
    QTimer m_poll;
    bool m_watching = false;
    bool m_reading = false;
    bool m_readAgain = false;
};
