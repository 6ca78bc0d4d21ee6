#pragma once

// BENCH lines for benchmarks written with Google Benchmark: the console table as before, then one
// line per run's time and per counter. A run's figure is its function name without "BM_" and its
// arguments ("DeleteMeetingEncrypted/1000"); a counter's is the run's followed by the counter's
// name ("LabelOneHourTwoTracks.ratio"). With repetitions only the median is reported.

#include "BenchLines.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace benchlines {

struct Expectation {
    std::string unit;  // empty: from the counter's name
    std::optional<Target> target;
    std::string reference;
};

// Keyed by figure name as printed; a key for a run's time holds for all its arguments when it
// names the function alone.
using Expectations = std::map<std::string, Expectation, std::less<>>;

class GoogleReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: their escapes would start the next line.
    GoogleReporter(std::string_view bench, Expectations expectations)
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), printer_(bench),
          expectations_(std::move(expectations))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        std::cout.flush();
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool repeated = run.repetitions > 1;
            if (repeated && !(run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) {
                continue;
            }
            std::string function = run.run_name.function_name;
            if (function.starts_with("BM_")) {
                function.erase(0, 3);
            }
            const std::string name = run.run_name.args.empty() ? function : function + "/" + run.run_name.args;
            print(name, function, run.GetAdjustedRealTime(), benchmark::GetTimeUnitString(run.time_unit));
            for (const auto& [counter, value] : run.counters) {
                print(name + "." + counter, function + "." + counter, value.value, unitFromName(counter));
            }
        }
    }

private:
    void print(const std::string& name, const std::string& family, double value, std::string unit) const
    {
        auto found = expectations_.find(name);
        if (found == expectations_.end()) {
            found = expectations_.find(family);
        }
        if (found == expectations_.end()) {
            printer_.figure(name, value, unit);
            return;
        }
        const Expectation& expected = found->second;
        printer_.figure(name, value, expected.unit.empty() ? unit : expected.unit, expected.target,
                        expected.reference);
    }

    static std::string unitFromName(std::string_view counter)
    {
        for (const char* unit : {"ms", "us", "s", "MiB", "KB"}) {
            const std::string suffix = std::string("_") + unit;
            if (counter.ends_with(suffix) || counter == unit) {
                return unit;
            }
        }
        if (counter.find("ratio") != std::string_view::npos || counter.find("_over_") != std::string_view::npos) {
            return "x";
        }
        return "count";
    }

    Printer printer_;
    Expectations expectations_;
};

inline int runGoogleBenchmarks(std::string_view bench, int argc, char** argv, Expectations expectations = {})
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    GoogleReporter reporter(bench, std::move(expectations));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchlines
