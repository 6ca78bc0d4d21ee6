#include "AudioUtilities.h"

#include <cmath>
#include <fstream>

namespace audiotap {

std::vector<float> downmixToMono(std::span<const float> samples, int channels) {
    if (channels <= 1 || samples.size() < static_cast<std::size_t>(channels))
        return {samples.begin(), samples.end()};
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    const float scale = 1.0f / static_cast<float>(channels);
    std::vector<float> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        mono[i] = sum * scale;
    }
    return mono;
}

double dbfsFromMeanSquare(double meanSquare) noexcept {
    if (!(meanSquare > 0)) return silenceDBFS;
    const double rms = std::sqrt(meanSquare);
    if (!(rms > 0)) return silenceDBFS;
    return 20.0 * std::log10(rms);
}

std::string transportTypeName(uint32_t code) {
    struct Entry {
        uint32_t code;
        const char* name;
    };
    static constexpr Entry names[] = {
        {fourCharCode("bltn"), "Built-In"},
        {fourCharCode("usb "), "USB"},
        {fourCharCode("blue"), "Bluetooth"},
        {fourCharCode("blea"), "Bluetooth-LE"},
        {fourCharCode("hdmi"), "HDMI"},
        {fourCharCode("dprt"), "DisplayPort"},
        {fourCharCode("airp"), "AirPlay"},
        {fourCharCode("eavb"), "AVB"},
        {fourCharCode("thun"), "Thunderbolt"},
        {fourCharCode("grup"), "Aggregate"},
        {fourCharCode("virt"), "Virtual"},
        {fourCharCode("ccwd"), "ContinuityCapture-Wired"},
        {fourCharCode("ccwl"), "ContinuityCapture-Wireless"},
    };
    for (const Entry& entry : names)
        if (entry.code == code) return entry.name;
    return "Unknown(" + std::to_string(code) + ")";
}

std::string getExecutableName(int32_t pid) {
    if (pid <= 0) return "?";
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name) || name.empty()) return "?";
    return name;
}

void LevelPublisher::publish(double levelDBFS, uint64_t nowTicks) {
    std::lock_guard lock(m_lock);
    m_slot.levelDBFS = levelDBFS;
    m_slot.lastUpdateTicks = nowTicks;
}

double LevelPublisher::currentLevelDBFS(uint64_t nowTicks) const {
    std::lock_guard lock(m_lock);
    if (m_slot.lastUpdateTicks == 0) return silenceDBFS;
    const uint64_t ageTicks = nowTicks > m_slot.lastUpdateTicks ? nowTicks - m_slot.lastUpdateTicks : 0;
    if (hostTicksToSeconds(ageTicks) > stalenessSec) return silenceDBFS;
    return m_slot.levelDBFS;
}

void DebugRMSReporter::add(double sumSq, int64_t samples) noexcept {
    if (samples <= 0) return;
    accumulator += sumSq;
    sampleCount += samples;
    lastLevelDBFS = dbfsFromMeanSquare(sumSq / static_cast<double>(samples));
}

std::optional<std::pair<double, int64_t>> DebugRMSReporter::tick(double intervalSeconds, uint64_t nowTicks) noexcept {
    if (nextReportTicks != 0 && nowTicks < nextReportTicks) return std::nullopt;
    std::optional<std::pair<double, int64_t>> report;
    if (nextReportTicks != 0) {
        const double level =
            sampleCount > 0 ? dbfsFromMeanSquare(accumulator / static_cast<double>(sampleCount)) : silenceDBFS;
        report = std::pair{level, sampleCount};
        accumulator = 0;
        sampleCount = 0;
    }
    nextReportTicks = nowTicks + secondsToMachTicks(intervalSeconds);
    return report;
}

double sumOfSquares(std::span<const float> samples) noexcept {
    double sum = 0;
    for (const float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
    return sum;
}

}  // namespace audiotap
