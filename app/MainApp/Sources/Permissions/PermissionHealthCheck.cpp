#include "Permissions/PermissionHealthCheck.h"

#include "PulseConnection.h"
#include "Support/Logging.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <ostream>
#include <thread>

TALLYHOLLOW_LOG(lcPermissionHealthCheck, "PermissionHealthCheck")

namespace {

template <class N>
std::string shortest(N value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    // A whole number keeps one decimal, as in 48000.0.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string isoNowUTC()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char buffer[32];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts));
}

constexpr std::string_view clientName = "Tallyhollow permission check";

}  // namespace

std::string_view toString(PermissionStatus status) noexcept
{
    switch (status) {
    case PermissionStatus::healthy: return "healthy";
    case PermissionStatus::denied: return "denied";
    case PermissionStatus::broken: return "broken";
    case PermissionStatus::notDetermined: return "notDetermined";
    }
    return "notDetermined";
}

std::ostream& operator<<(std::ostream& os, PermissionStatus status) { return os << toString(status); }

std::string_view toString(PermissionProblem problem) noexcept
{
    switch (problem) {
    case PermissionProblem::systemAudioRecordingDenied: return "systemAudioRecordingDenied";
    case PermissionProblem::systemAudioRecordingBroken: return "systemAudioRecordingBroken";
    case PermissionProblem::microphoneDenied: return "microphoneDenied";
    case PermissionProblem::microphoneBroken: return "microphoneBroken";
    }
    return "microphoneDenied";
}

std::string describe(PermissionProblem problem)
{
    static constexpr std::string_view denied = " permission denied";
    // Broken here means the sound server gave no sound: nothing on this desktop toggles a
    // permission, so point at the sound settings and at the microphone choice in Settings ▸ Audio.
    switch (problem) {
    case PermissionProblem::systemAudioRecordingDenied: return "System Audio Recording" + std::string(denied);
    case PermissionProblem::systemAudioRecordingBroken:
        return "System Audio Recording isn't delivering any sound. Check the output device in your sound settings";
    case PermissionProblem::microphoneDenied: return "Microphone" + std::string(denied);
    case PermissionProblem::microphoneBroken:
        return "Microphone isn't sending any sound. Check it in your sound settings, or choose another one in "
               "Settings \xE2\x96\xB8 Audio";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, PermissionProblem problem) { return os << toString(problem); }

std::vector<PermissionProblem> HealthCheckResult::blockingProblems(bool requiresMicrophone) const
{
    std::vector<PermissionProblem> problems;
    if (systemAudio == PermissionStatus::broken) problems.push_back(PermissionProblem::systemAudioRecordingBroken);
    if (systemAudio == PermissionStatus::denied) problems.push_back(PermissionProblem::systemAudioRecordingDenied);
    if (requiresMicrophone) {
        if (microphone == PermissionStatus::denied) problems.push_back(PermissionProblem::microphoneDenied);
        if (microphone == PermissionStatus::broken) problems.push_back(PermissionProblem::microphoneBroken);
    }
    return problems;
}

std::string HealthCheckResult::notificationBody(bool requiresMicrophone) const
{
    std::string body;
    for (const PermissionProblem problem : blockingProblems(requiresMicrophone)) {
        if (!body.empty()) body += '\n';
        body += describe(problem);
    }
    return body;
}

std::string HealthCheckResult::logSummary() const
{
    std::string summary;
    for (const PermissionProblem problem : blockingProblems(true)) {
        if (!summary.empty()) summary += ',';
        const bool system = problem == PermissionProblem::systemAudioRecordingDenied ||
                            problem == PermissionProblem::systemAudioRecordingBroken;
        const bool denied =
            problem == PermissionProblem::systemAudioRecordingDenied || problem == PermissionProblem::microphoneDenied;
        summary += std::string(system ? "system-audio-recording" : "microphone") + "=" + (denied ? "denied" : "broken");
    }
    return summary;
}

PermissionDebugLog::PermissionDebugLog(std::filesystem::path file) : m_path(std::move(file))
{
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);  // every run starts a fresh trace
}

void PermissionDebugLog::append(std::string_view line)
{
    std::lock_guard lock(m_mutex);
    std::ofstream out(m_path, std::ios::app | std::ios::binary);
    out << '[' << isoNowUTC() << "] " << line << '\n';
}

PermissionHealthCheck::PermissionHealthCheck(PermissionDebugLog& log, std::optional<std::string> sourceName)
    : m_log(log), m_sourceName(std::move(sourceName))
{
}

MicrophoneAuthorization PermissionHealthCheck::microphoneAuthorization()
{
    // A server that refuses us, or none at all, is a denial: nothing here can ask the user.
    auto connection = audiotap::PulseConnection::connect(clientName, std::chrono::milliseconds(2000));
    return connection ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

float PermissionHealthCheck::peakAmplitude(std::span<const float> interleaved, unsigned channels)
{
    if (channels == 0) return 1.0f;
    float peak = 0;
    for (std::size_t i = 0; i < interleaved.size(); i += channels) peak = std::max(peak, std::fabs(interleaved[i]));
    return peak;
}

HealthCheckResult PermissionHealthCheck::runLive(bool requiresMicrophone, MicrophoneHealthCheckMode mode)
{
    HealthCheckResult result;
    if (requiresMicrophone && mode == MicrophoneHealthCheckMode::liveStream) {
        result.microphone = checkMicrophoneLive();
    } else {
        switch (microphoneAuthorization()) {
        case MicrophoneAuthorization::authorized: result.microphone = PermissionStatus::healthy; break;
        case MicrophoneAuthorization::notDetermined: result.microphone = PermissionStatus::notDetermined; break;
        case MicrophoneAuthorization::restricted:
        case MicrophoneAuthorization::denied: result.microphone = PermissionStatus::denied; break;
        }
    }
    result.systemAudio = PermissionStatus::notDetermined;
    if (!result.blockingProblems(requiresMicrophone).empty()) {
        qCCritical(lcPermissionHealthCheck).noquote()
            << "Permission health check failed:" << QString::fromStdString(result.logSummary());
    }
    return result;
}

PermissionStatus PermissionHealthCheck::checkMicrophoneLive()
{
    const MicrophoneAuthorization authorization = microphoneAuthorization();
    if (authorization == MicrophoneAuthorization::authorized) {
        const bool probe = probeMicrophone();
        const PermissionStatus status = probe ? PermissionStatus::healthy : PermissionStatus::broken;
        m_log.append("checkMicrophoneLive: authStatus=authorized probe=" + std::string(probe ? "true" : "false") +
                     " \u2192 " + std::string(toString(status)));
        return status;
    }
    const PermissionStatus status = authorization == MicrophoneAuthorization::notDetermined ? PermissionStatus::notDetermined
                                                                                            : PermissionStatus::denied;
    m_log.append("checkMicrophoneLive: authStatus=" + std::to_string(int(authorization)) + " probe=skipped \u2192 " +
                 std::string(toString(status)));
    return status;
}

bool PermissionHealthCheck::probeMicrophone()
{
    auto connection = audiotap::PulseConnection::connect(clientName, std::chrono::milliseconds(2000));
    if (!connection) {
        m_log.append("probeMicrophone: no input device available");
        return false;
    }
    auto& server = **connection;
    std::string name = m_sourceName.value_or("");
    if (name.empty()) name = server.defaultInputDeviceUID().value_or("");
    const auto sources = server.sources();
    const audiotap::PulseSourceInfo* source = nullptr;
    if (sources) {
        for (const auto& candidate : *sources)
            if (candidate.name == name && !candidate.isMonitor) source = &candidate;
    }
    if (!source) {
        m_log.append("probeMicrophone: no input device available");
        return false;
    }
    const double sampleRate = source->sampleRate;
    const unsigned channels = source->channels;
    if (!(sampleRate > 0) || channels == 0) {
        m_log.append("probeMicrophone: invalid format sampleRate=" + shortest(sampleRate) + " channels=" + std::to_string(channels));
        return false;
    }

    struct Counter {
        std::mutex mutex;
        int count = 0;
        float maxPeak = 0;
    } counter;
    audiotap::RecordStreamRequest request;
    request.name = "Permission probe";
    request.sourceName = source->name;
    request.sampleRate = source->sampleRate;
    request.channels = source->channels;
    request.fragmentFrames = 1024;
    audiotap::RecordStreamCallbacks callbacks;
    callbacks.onData = [&counter, channels](std::span<const float> samples, uint64_t) {
        if (samples.empty()) return;
        const float peak = peakAmplitude(samples, channels);
        std::lock_guard lock(counter.mutex);
        ++counter.count;
        counter.maxPeak = std::max(counter.maxPeak, peak);
    };
    auto stream = server.openRecordStream(request, std::move(callbacks));
    if (!stream) {
        m_log.append("probeMicrophone: installTap failed: " + stream.error().userMessage());
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + probeDeadline;
    const auto seen = [&counter] {
        std::lock_guard lock(counter.mutex);
        return counter.count;
    };
    while (std::chrono::steady_clock::now() < deadline && seen() < 1) std::this_thread::sleep_for(probePollInterval);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    int count = 0;
    float maxPeak = 0;
    {
        std::lock_guard lock(counter.mutex);
        count = counter.count;
        maxPeak = counter.maxPeak;
    }
    stream->reset();
    const bool silent = count > 0 && maxPeak <= 0.0001f;
    m_log.append("probeMicrophone: buffers=" + std::to_string(count) + " peak=" + shortest(maxPeak) +
                 " silentDespiteBuffers=" + (silent ? "true" : "false") + " elapsed=" + std::to_string(elapsed.count()) +
                 "ms sampleRate=" + shortest(sampleRate) + " channels=" + std::to_string(channels));
    return count > 0;
}
