#include "Power/SystemPowerFacts.h"

#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroTask>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

TALLYHOLLOW_LOG(lcPower, "PowerStateMonitor")

namespace SystemPowerRules {

std::optional<int> batteryPercent(double energy, double energyFull) noexcept
{
    if (!(energyFull > 0) || !std::isfinite(energy) || !std::isfinite(energyFull)) {
        return std::nullopt;
    }
    const double percent = std::floor(energy * 100.0 / energyFull);
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

ThermalState thermalState(const std::vector<ThermalZone>& zones) noexcept
{
    constexpr int fairMargin = 10'000;  // 10 °C in milli-degrees
    ThermalState worst = ThermalState::nominal;
    const auto raise = [&worst](ThermalState state) { worst = std::max(worst, state); };
    for (const ThermalZone& zone : zones) {
        if (!zone.milliCelsius) {
            continue;
        }
        const int t = *zone.milliCelsius;
        for (const ThermalTrip& trip : zone.trips) {
            const bool hot = trip.type == "critical" || trip.type == "hot";
            if (!hot && trip.type != "passive") {
                continue;
            }
            // A trip point of 0 or below is a zone's way of saying it has none.
            if (trip.milliCelsius <= 0) {
                continue;
            }
            if (t >= trip.milliCelsius) {
                raise(hot ? ThermalState::critical : ThermalState::serious);
            } else if (t >= trip.milliCelsius - fairMargin) {
                raise(ThermalState::fair);
            }
        }
    }
    return worst;
}

namespace {

std::optional<std::string> readLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

std::optional<int> readInt(const std::filesystem::path& file)
{
    const auto text = readLine(file);
    if (!text) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc {} || end != text->data() + text->size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::vector<ThermalZone> readThermalZones(const std::filesystem::path& root)
{
    std::vector<ThermalZone> zones;
    std::error_code error;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("thermal_zone")) {
            continue;
        }
        ThermalZone zone;
        zone.milliCelsius = readInt(it->path() / "temp");
        for (int i = 0;; ++i) {
            const std::string prefix = "trip_point_" + std::to_string(i) + "_";
            const auto type = readLine(it->path() / (prefix + "type"));
            if (!type) {
                break;
            }
            if (const auto temp = readInt(it->path() / (prefix + "temp"))) {
                zone.trips.push_back({*type, *temp});
            }
        }
        zones.push_back(std::move(zone));
    }
    return zones;
}

}  // namespace SystemPowerRules

namespace {

const QString upowerService = QStringLiteral("org.freedesktop.UPower");
const QString upowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString logindService = QStringLiteral("org.freedesktop.login1");

// power-profiles-daemon took the UPower name in 0.20; Debian 12 ships the older one.
struct ProfilesEndpoint {
    QString service;
    QString path;
    QString interface;
};
const ProfilesEndpoint profilesEndpoints[] = {
    {QStringLiteral("org.freedesktop.UPower.PowerProfiles"), QStringLiteral("/org/freedesktop/UPower/PowerProfiles"),
     QStringLiteral("org.freedesktop.UPower.PowerProfiles")},
    {QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles"),
     QStringLiteral("net.hadess.PowerProfiles")},
};

constexpr uint upowerBatteryType = 2;
constexpr int callTimeoutMs = 5000;

QDBusMessage propertiesCall(const QString& service, const QString& path, const QString& method)
{
    return QDBusMessage::createMethodCall(service, path, propertiesInterface, method);
}

}  // namespace

SystemPowerFactsReader::SystemPowerFactsReader(QDBusConnection bus, std::filesystem::path thermalRoot, QObject* parent)
    : PowerFactsReader(parent)
    , m_bus(std::move(bus))
    , m_thermalRoot(std::move(thermalRoot))
{
    m_poll.setInterval(thermalPollInterval);
    connect(&m_poll, &QTimer::timeout, this, &PowerFactsReader::changed);
}

void SystemPowerFactsReader::watch()
{
    if (m_watching) {
        return;
    }
    m_watching = true;
    if (m_bus.isConnected()) {
        // Any property of the daemon or of one of its devices (charge, the adapter, OnBattery).
        m_bus.connect(upowerService, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                      SIGNAL(changed()));
        m_bus.connect(upowerService, upowerPath, QStringLiteral("org.freedesktop.UPower"), QStringLiteral("DeviceAdded"),
                      this, SIGNAL(changed()));
        m_bus.connect(upowerService, upowerPath, QStringLiteral("org.freedesktop.UPower"),
                      QStringLiteral("DeviceRemoved"), this, SIGNAL(changed()));
        for (const ProfilesEndpoint& endpoint : profilesEndpoints) {
            m_bus.connect(endpoint.service, endpoint.path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                          SIGNAL(changed()));
        }
        m_bus.connect(logindService, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
        // A daemon that starts or stops after us changes the facts too.
        auto* services = new QDBusServiceWatcher(this);  // owned by this reader
        services->setConnection(m_bus);
        services->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        services->addWatchedService(upowerService);
        for (const ProfilesEndpoint& endpoint : profilesEndpoints) {
            services->addWatchedService(endpoint.service);
        }
        connect(services, &QDBusServiceWatcher::serviceOwnerChanged, this, &PowerFactsReader::changed);
    }
    m_poll.start();
}

void SystemPowerFactsReader::prepareForSleep(bool goingToSleep)
{
    if (!goingToSleep) {
        Q_EMIT changed();  // woke up: the adapter or the charge may be different now
    }
}

void SystemPowerFactsReader::read()
{
    // One reading at a time; a request during one runs once more after it.
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    QCoro::Task<> reading = readNow();
    (void)reading;
}

QCoro::Task<std::optional<std::string>> SystemPowerFactsReader::activeProfile()
{
    for (const ProfilesEndpoint& endpoint : profilesEndpoints) {
        QDBusMessage get = propertiesCall(endpoint.service, endpoint.path, QStringLiteral("Get"));
        get << endpoint.interface << QStringLiteral("ActiveProfile");
        QDBusPendingCall call = m_bus.asyncCall(get, callTimeoutMs);
        const QDBusPendingReply<QDBusVariant> reply = co_await call;
        if (!reply.isError()) {
            co_return reply.value().variant().toString().toStdString();
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> SystemPowerFactsReader::readNow()
{
    const QPointer<SystemPowerFactsReader> self(this);
    m_reading = true;
    do {
        m_readAgain = false;
        PowerFacts facts = PowerFacts::mains();
        if (m_bus.isConnected()) {
            // Named, not temporaries: GCC 12 mishandles temporaries that live across a co_await.
            QDBusPendingCall enumerate = m_bus.asyncCall(
                QDBusMessage::createMethodCall(upowerService, upowerPath, QStringLiteral("org.freedesktop.UPower"),
                                               QStringLiteral("EnumerateDevices")),
                callTimeoutMs);
            const QDBusPendingReply<QList<QDBusObjectPath>> devices = co_await enumerate;
            if (!self) {
                co_return;
            }
            if (!devices.isError()) {
                for (const QDBusObjectPath& device : devices.value()) {
                    QDBusMessage getAll = propertiesCall(upowerService, device.path(), QStringLiteral("GetAll"));
                    getAll << QStringLiteral("org.freedesktop.UPower.Device");
                    QDBusPendingCall call = m_bus.asyncCall(getAll, callTimeoutMs);
                    const QDBusPendingReply<QVariantMap> properties = co_await call;
                    if (!self) {
                        co_return;
                    }
                    if (properties.isError()) {
                        continue;
                    }
                    const QVariantMap values = properties.value();
                    // The machine's own battery, not a mouse's or a UPS's.
                    if (values.value(QStringLiteral("Type")).toUInt() != upowerBatteryType
                        || !values.value(QStringLiteral("PowerSupply")).toBool()) {
                        continue;
                    }
                    facts.hasInternalBattery = true;
                    facts.percent = SystemPowerRules::batteryPercent(values.value(QStringLiteral("Energy")).toDouble(),
                                                                     values.value(QStringLiteral("EnergyFull")).toDouble());
                    break;
                }
                if (facts.hasInternalBattery) {
                    QDBusMessage get = propertiesCall(upowerService, upowerPath, QStringLiteral("Get"));
                    get << QStringLiteral("org.freedesktop.UPower") << QStringLiteral("OnBattery");
                    QDBusPendingCall call = m_bus.asyncCall(get, callTimeoutMs);
                    const QDBusPendingReply<QDBusVariant> onBattery = co_await call;
                    if (!self) {
                        co_return;
                    }
                    facts.onACPower = onBattery.isError() || !onBattery.value().variant().toBool();
                }
            }
            QCoro::Task<std::optional<std::string>> reading = activeProfile();
            const std::optional<std::string> profile = co_await std::move(reading);
            if (!self) {
                co_return;
            }
            facts.lowPowerMode = profile == "power-saver";
        }
        auto readThermal = [root = m_thermalRoot] {
            return SystemPowerRules::thermalState(SystemPowerRules::readThermalZones(root));
        };
        QCoro::Task<ThermalState> thermal = awaitOnWorker(std::move(readThermal));
        facts.thermal = co_await std::move(thermal);
        if (!self) {
            co_return;
        }
        Q_EMIT factsRead(facts);
    } while (m_readAgain);
    m_reading = false;
}
