#pragma once

#include "Capture/CaptureEvidence.h"
#include "Capture/CaptureFileError.h"

#include "CaptureReports.h"

#include <QUuid>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// "capture-facts.json" of a session folder: what the recording expected, how far each writer got,
// whether it stopped cleanly and under which names its files lie. Written before the first sample,
// refreshed while recording, completed at stop and after the build, so whoever finds the folder
// later can tell what happened.
struct CaptureSessionManifest {
    static constexpr const char* fileName = "capture-facts.json";
    static constexpr const char* legacyRawSuffix = "_app16k_raw.tmp";
    static constexpr int currentVersion = 1;

    // The stored form of one writer's report.
    struct Writer {
        std::uint64_t successfulBytes = 0;
        std::optional<double> firstSuccessfulHostSeconds;
        std::optional<double> lastSuccessfulHostSeconds;
        std::optional<double> firstFailureHostSeconds;
        std::optional<std::string> failureOperation;
        std::optional<std::int32_t> failureCode;
        bool pathLost = false;

        static Writer from(const audiotap::CaptureWriteReport& report);
        friend bool operator==(const Writer&, const Writer&) = default;
    };

    int version = currentVersion;
    QUuid sessionID;
    CaptureEvidence::SourceSet expected;
    bool cleanStop = false;
    std::optional<Writer> appWriter;
    std::optional<Writer> micWriter;
    std::optional<double> captureStartHostSeconds;
    std::optional<double> captureStopHostSeconds;
    std::optional<CaptureEvidence::SourceSet> mixSources;
    std::optional<double> micDelaySeconds;
    std::int64_t appSampleRate = 16000;
    std::int64_t appChannels = 1;
    std::optional<std::string> recordingStem;
    std::optional<std::string> rawAppFileName;

    friend bool operator==(const CaptureSessionManifest&, const CaptureSessionManifest&) = default;

    // Compact JSON in field order, absent optionals left out; fails on a non-finite number.
    [[nodiscard]] std::expected<std::string, CaptureFileError> encode() const;
    // Any decodable document, whatever its version; none when a required key is missing or mistyped.
    static std::optional<CaptureSessionManifest> decode(std::string_view bytes);
    // The folder's facts file when it is there, decodes and is version 1; every reader treats
    // anything else as no manifest at all.
    static std::optional<CaptureSessionManifest> load(const std::filesystem::path& folder);

    // Writes the folder's "capture-facts.json" through a synced hidden temporary file that then
    // replaces it, so the file always holds one complete version.
    [[nodiscard]] std::expected<void, CaptureFileError> save(const std::filesystem::path& folder) const;

    // The file's name when it is a regular, non-link, non-empty file directly inside `folder`.
    static std::optional<std::string> rawFileName(const std::filesystem::path& file, const std::filesystem::path& folder);
    // The raw app staging file this manifest names, or the legacy stem name when it names none.
    std::optional<std::filesystem::path> rawAppURL(const std::filesystem::path& folder,
                                                   const std::optional<std::string>& legacyStem) const;
    // What the facts say was lost, for merging into the build's evidence.
    CaptureEvidence evidence(const CaptureEvidence::SourceSet& retained) const;
};
