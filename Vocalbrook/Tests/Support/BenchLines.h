#pragma once

// One machine-readable line per benchmark figure, read by scripts/bench-report:
//   BENCH <bench> <figure> <value> <unit> [target <op> <value>] [ref <reference>]
// and the checks a benchmark makes before it starts, so a missing file ends it at once with a
// sentence instead of a wait.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace benchlines {

struct Target {
    std::string_view op;
    double value = 0;
};

constexpr Target below(double value) { return {"<", value}; }
constexpr Target atMost(double value) { return {"<=", value}; }
constexpr Target above(double value) { return {">", value}; }
constexpr Target atLeast(double value) { return {">=", value}; }

// Figure names and units are single words on the line.
inline std::string word(std::string_view text)
{
    std::string out(text.empty() ? std::string_view("-") : text);
    for (char& c : out) {
        if (c == ' ' || c == '\t' || c == '\n') {
            c = '_';
        }
    }
    return out;
}

class Printer {
public:
    explicit Printer(std::string_view bench) : bench_(word(bench)) {}

    void figure(std::string_view name, double value, std::string_view unit, std::optional<Target> target = {},
                std::string_view reference = {}) const
    {
        std::string line = "BENCH " + bench_ + " " + word(name) + " " + number(value) + " " + word(unit);
        if (target) {
            line += " target " + std::string(target->op) + " " + number(target->value);
        }
        if (!reference.empty()) {
            line += " ref " + std::string(reference);
        }
        std::printf("%s\n", line.c_str());
        // Kept when the report's timeout ends the run later.
        std::fflush(stdout);
    }

    // A ratio against a reference measured in the same run; named apart from the time it divides.
    void ratio(std::string_view name, double value, std::string_view reference, std::optional<Target> target = {}) const
    {
        const std::string named = name.ends_with("_ratio") ? std::string(name) : std::string(name) + "_ratio";
        figure(named, value, "x", target, reference);
    }

private:
    static std::string number(double value)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", value);
        return text;
    }

    std::string bench_;
};

[[noreturn]] inline void fail(std::string_view bench, const std::string& sentence)
{
    std::fprintf(stderr, "bench_%.*s: %s\n", int(bench.size()), bench.data(), sentence.c_str());
    std::exit(2);
}

// Ends the benchmark when a file or folder it reads is not there.
inline void requirePath(std::string_view bench, const std::filesystem::path& path, std::string_view what = "file")
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        fail(bench, "the " + std::string(what) + " " + path.string() + " is missing.");
    }
}

}  // namespace benchlines
