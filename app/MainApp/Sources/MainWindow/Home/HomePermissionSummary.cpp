#include "MainWindow/Home/HomePermissionSummary.h"

namespace HomePermissionSummary {

namespace {
constexpr std::string_view settingsPrefix = "x-apple.systempreferences:com.apple.preference.security?";
}

std::string headline(const std::optional<HealthCheckResult>& health, bool requiresMicrophone)
{
    if (!health) {
        return "Checking permissions\xE2\x80\xA6";
    }
    const auto problems = health->blockingProblems(requiresMicrophone);
    if (problems.size() == 1) {
        return "1 permission needs attention";
    }
    if (problems.size() > 1) {
        return std::to_string(problems.size()) + " permissions need attention";
    }
    // A required microphone that was never asked for still reads as ready.
    if (health->systemAudio == PermissionStatus::healthy) {
        return requiresMicrophone ? "Microphone and System Audio ready" : "System Audio ready";
    }
    return requiresMicrophone ? "Microphone ready; System Audio is requested when recording starts"
                              : "System Audio is requested when recording starts";
}

std::vector<Row> makeRows(const std::vector<PermissionProblem>& problems)
{
    std::vector<Row> rows;
    for (const auto problem : problems) {
        const bool microphone = problem == PermissionProblem::microphoneDenied || problem == PermissionProblem::microphoneBroken;
        Row row;
        row.label = microphone ? "Microphone" : "System Audio Recording";
        row.id = "blocking-" + row.label;
        row.detail = describe(problem);
        row.settingsURL = std::string(settingsPrefix) + (microphone ? "Privacy_Microphone" : "Privacy_AudioCapture");
        row.help = microphone ? "Sound settings \xE2\x86\x92 Input \xE2\x86\x92 choose a working microphone"
                              : "Sound settings \xE2\x86\x92 check that the sound server is running";
        row.warning = problem == PermissionProblem::microphoneBroken || problem == PermissionProblem::systemAudioRecordingBroken;
        rows.push_back(std::move(row));
    }
    return rows;
}

Presentation make(const std::optional<HealthCheckResult>& health, bool requiresMicrophone)
{
    Presentation out;
    out.headline = headline(health, requiresMicrophone);
    if (health) {
        out.blocking = makeRows(health->blockingProblems(requiresMicrophone));
        out.isHealthy = out.blocking.empty();
    }
    return out;
}

}  // namespace HomePermissionSummary
