#include "Settings/Recording/PulseMicrophones.h"

#include "PulseConnection.h"

#include <chrono>

std::vector<AudioSettingsModel::Microphone> pulseMicrophones()
{
    std::vector<AudioSettingsModel::Microphone> microphones;
    auto connection = audiotap::PulseConnection::connect("Tallyhollow settings", std::chrono::milliseconds(2000));
    if (!connection) {
        return microphones;
    }
    const auto sources = (*connection)->sources();
    if (!sources) {
        return microphones;
    }
    for (const auto& source : *sources) {
        if (source.isMonitor) {
            continue;  // other applications' output, never a microphone
        }
        microphones.push_back({source.name, source.description.empty() ? source.name : source.description});
    }
    return microphones;
}
