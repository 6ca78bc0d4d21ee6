#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The setup card: a progress header and one row per open setup task. It takes the checklist's
// rows as plain values (task name and status) and only presents them.
struct HomeSetupCardPresentation {
    // The tasks, by the names the card's identifiers use.
    enum class Task { microphone, summaryModel, transcription, transferCode, firstMeeting };

    struct Status {
        enum class Kind { inProgress, failed, pending, done };
        Kind kind = Kind::pending;
        double fraction = 0;  // inProgress
        std::string message;  // failed
        static Status inProgress(double fraction) { return {Kind::inProgress, fraction, {}}; }
        static Status failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
        static Status pending() { return {Kind::pending, 0, {}}; }
        static Status done() { return {Kind::done, 0, {}}; }
        friend bool operator==(const Status&, const Status&) = default;
    };

    struct InputRow {
        Task task = Task::transcription;
        Status status;
        friend bool operator==(const InputRow&, const InputRow&) = default;
    };

    enum class Tone { orange, secondary, green };

    struct Row {
        Task task = Task::transcription;
        std::string title;
        bool titleIsSecondary = false;  // done rows
        std::string symbol;
        Tone symbolTone = Tone::secondary;
        std::optional<std::string> detail;  // pending detail or failure message
        bool detailIsFailure = false;
        std::optional<double> progress;  // in progress: a bar at this fraction
        std::optional<std::string> buttonTitle;
        std::string buttonObjectName;  // "home-setup-" and the task's name
        friend bool operator==(const Row&, const Row&) = default;
    };

    std::string countText;   // "2 of 4 done"
    double progressValue = 0;
    double progressTotal = 1;  // never below 1
    std::vector<Row> rows;

    static HomeSetupCardPresentation make(const std::vector<InputRow>& rows, int doneCount, int requiredCount);
    friend bool operator==(const HomeSetupCardPresentation&, const HomeSetupCardPresentation&) = default;
};

std::string_view rawValue(HomeSetupCardPresentation::Task task) noexcept;
