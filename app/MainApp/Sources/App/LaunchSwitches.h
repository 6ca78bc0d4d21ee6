#pragma once

#include "Support/AppPaths.h"

#include <chrono>
#include <string>
#include <vector>

// The command-line switches and the environment switch read at launch, and what they decide.
struct LaunchSwitches {
    static constexpr const char* autoWatchArgument = "--auto-watch";
    static constexpr const char* audioInputSpikeArgument = "--audio-input-spike";
    static constexpr const char* loginItemArgument = "--login-item";
    static constexpr const char* askArgument = "--ask";
    static constexpr const char* liveCaptionsArgument = "--live-captions";
    static constexpr const char* suppressAutoWatchVariable = "TALLYHOLLOW_DEBUG_SUPPRESS_AUTOWATCH";
    static constexpr std::chrono::milliseconds defaultAutoWatchDelay{3000};

    bool autoWatch = false;
    bool audioInputSpike = false;
    bool autoWatchSuppressed = false;  // the environment switch is exactly "1"
    bool loginItem = false;            // started by the session's autostart entry
    bool ask = false;                  // the main window opens on the Ask section (no control selects it)
    bool liveCaptions = false;         // live captions on, their panel shown while recording
    // From launch to the start of call detection; tests of the composition shorten it.
    std::chrono::milliseconds autoWatchDelay = defaultAutoWatchDelay;

    // An argument matches only as one whole element, exactly; its position does not matter.
    static LaunchSwitches read(const std::vector<std::string>& arguments, const Environment& environment);

    // What a second launch hands the running instance: the switches it honours there (--ask,
    // --live-captions), in that order.
    std::vector<std::string> handOverArguments() const;

    // Call detection starts after the delay only when nothing suppresses it; the
    // diagnostic mode suppresses it too.
    bool schedulesAutoWatch() const { return autoWatch && !autoWatchSuppressed && !audioInputSpike; }
    bool startsAudioInputSpike() const { return audioInputSpike; }

    friend bool operator==(const LaunchSwitches&, const LaunchSwitches&) = default;
};
