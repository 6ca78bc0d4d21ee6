#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct DiagnosticExportError {
    enum class Kind { stagingFailed, reportFailed, copyFailed, destinationFailed, archiveFailed };
    Kind kind = Kind::stagingFailed;
    std::string detail;  // the system's own words

    std::string userMessage() const;
    friend bool operator==(const DiagnosticExportError&, const DiagnosticExportError&) = default;
};

// A ZIP archive for support: a short report (version, commit, system, a few settings) and the
// day files of the last days, side by side at the archive's root.
namespace DiagnosticExporter {

using TimePoint = std::chrono::system_clock::time_point;

struct HeaderInfo {
    std::string appVersion;
    std::string commit;
    std::string systemVersion;  // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"
    std::map<std::string, std::string> settings;
    friend bool operator==(const HeaderInfo&, const HeaderInfo&) = default;
};

// os-release's PRETTY_NAME, ", Linux " and the kernel release. Reads files: off the GUI thread.
std::string systemVersion();

// The five report lines joined by line feeds, without the last one.
std::string makeHeader(const HeaderInfo& info, TimePoint exportedAt);
// Today's UTC day file first; `days` below 1 means 1.
std::vector<std::string> recentLogFileNames(int days, TimePoint now);
// "Tallyhollow-diagnostics-" + the UTC day + ".zip".
std::string archiveName(TimePoint now);

// Stages the report and the logs in an owner-only folder under `stagingRoot` (removed however
// the export ends) and writes the archive into `destination` beside the earlier one, replacing
// it only once the new one is complete. Blocking: off the GUI thread.
std::expected<std::filesystem::path, DiagnosticExportError> exportBundle(const std::filesystem::path& destination,
                                                                         const HeaderInfo& info, int days,
                                                                         const std::filesystem::path& logDirectory,
                                                                         const std::filesystem::path& stagingRoot,
                                                                         TimePoint now);

}  // namespace DiagnosticExporter
