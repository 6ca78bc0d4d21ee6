#pragma once

#include "SetupWizard/SetupChecklist.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The setup card: a progress header and one row per open setup task of the setup guide's
// checklist, which it only presents.
struct HomeSetupCardPresentation {
    enum class Tone { orange, secondary, green };

    struct Row {
        SetupTask task = SetupTask::transcription;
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

    static HomeSetupCardPresentation make(const SetupChecklist& checklist);
    friend bool operator==(const HomeSetupCardPresentation&, const HomeSetupCardPresentation&) = default;
};
