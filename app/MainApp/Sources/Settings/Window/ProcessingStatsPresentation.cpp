#include "Settings/Window/ProcessingStatsPresentation.h"

#include "Settings/Recording/RecordingPanesPresentation.h"
#include "Support/FormattedTime.h"

#include <QString>

#include <algorithm>
#include <charconv>

namespace ProcessingStatsPresentation {

namespace {

std::string_view stageTitle(StageKind stage)
{
    switch (stage) {
    case StageKind::transcribing:
        return "Transcribing";
    case StageKind::diarizing:
        return "Identifying speakers";
    case StageKind::generatingProtocol:
        return "Summary";
    }
    return "";
}

// Unicode scalar order of the canonical forms, no locale rules.
std::u32string canonical(const std::optional<std::string>& text)
{
    return QString::fromStdString(text.value_or("")).normalized(QString::NormalizationForm_C).toStdU32String();
}

}  // namespace

std::optional<WindowChoice> windowChoice(int days)
{
    switch (days) {
    case 7:
        return WindowChoice::seven;
    case 30:
        return WindowChoice::thirty;
    case 90:
        return WindowChoice::ninety;
    default:
        return std::nullopt;
    }
}

double lookBackSeconds(WindowChoice choice)
{
    return static_cast<double>(static_cast<int>(choice)) * 86'400.0;
}

std::string windowLabel(WindowChoice choice)
{
    return "Last " + std::to_string(static_cast<int>(choice)) + " days";
}

std::string configLabel(const StageConfig& config)
{
    if (config.stage == StageKind::generatingProtocol) {
        // Written by the summary provider, which the engine field names for this stage; older
        // timings named the speech engine there, which wrote no summary.
        const auto provider = config.engine ? fromRawValue<ProtocolProvider>(*config.engine) : std::nullopt;
        const std::string name = provider ? SummaryPanePresentation::providerLabel(*provider) : "unknown";
        return std::string(stageTitle(config.stage)) + " \xC2\xB7 " + name;
    }
    std::string engine = config.engine.value_or("unknown");
    if (engine.ends_with("Engine")) {
        engine.resize(engine.size() - 6);
    }
    std::string label(stageTitle(config.stage));
    if (config.diarizerMode) {
        label += " \xC2\xB7 " + *config.diarizerMode;
    }
    return label + " \xC2\xB7 " + engine;
}

std::vector<StageConfig> orderedConfigs(const std::map<StageConfig, StageTimingStats::StageAggregate>& aggregates)
{
    std::vector<StageConfig> configs;
    for (const auto& entry : aggregates) {
        configs.push_back(entry.first);
    }
    std::ranges::stable_sort(configs, [](const StageConfig& l, const StageConfig& r) {
        if (l.stage != r.stage) {
            return static_cast<int>(l.stage) < static_cast<int>(r.stage);
        }
        if (l.engine != r.engine) {  // an absent engine and an empty one differ, then both read as ""
            return canonical(l.engine) < canonical(r.engine);
        }
        return canonical(l.diarizerMode) < canonical(r.diarizerMode);
    });
    return configs;
}

std::vector<Row> rows(const std::map<StageConfig, StageTimingStats::StageAggregate>& aggregates)
{
    std::vector<Row> shown;
    for (const StageConfig& config : orderedConfigs(aggregates)) {
        const StageTimingStats::StageAggregate& aggregate = aggregates.at(config);
        Row row {configLabel(config), "\xC3\x98 " + formattedTime(aggregate.avgWallClockSeconds), std::nullopt,
                 "(n=" + std::to_string(aggregate.count) + ")"};
        if (aggregate.avgRTF) {
            char text[64];
            // to_chars ignores the process locale, which may use a decimal comma
            const auto end = std::to_chars(text, text + sizeof text, *aggregate.avgRTF * 60, std::chars_format::fixed, 1);
            row.rate = std::string(text, end.ptr) + " s/audio-min";
        }
        shown.push_back(std::move(row));
    }
    return shown;
}

}  // namespace ProcessingStatsPresentation
