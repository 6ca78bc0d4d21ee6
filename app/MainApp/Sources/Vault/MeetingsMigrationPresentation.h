#pragma once

#include <optional>
#include <string>

// What the window shown while the meetings database migrates at start-up says. Quick opens,
// nearly all of them, show nothing: the window appears once the open has taken a second.
struct MeetingsMigrationPresentation {
    static constexpr double showAfterSeconds = 1.0;

    struct Input {
        double elapsedSeconds = 0;
        std::optional<double> fraction;  // how far the migrations are, 0 to 1; none before the first report
        bool finished = false;
    };

    bool shown = false;
    std::string title;
    std::string detail;
    // 0 to 100 while the migrations report; none while nothing is known or only the rest of
    // the open is left.
    std::optional<int> percent;

    static MeetingsMigrationPresentation compute(const Input& input);
    friend bool operator==(const MeetingsMigrationPresentation&, const MeetingsMigrationPresentation&) = default;
};
