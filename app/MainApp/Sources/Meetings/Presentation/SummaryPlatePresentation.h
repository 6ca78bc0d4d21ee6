#pragma once

#include "Meetings/Database/MeetingStageLadder.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The notice above a meeting's summary: a failed (re)generation, or a stored summary that no
// longer matches the transcript, template or language. Recomputed on every view update.
struct SummaryPlatePresentation {
    enum class Tone { attention, quiet };

    // The Settings rows a notice can open.
    enum class SettingsRow { summaryProvider, summaryModel };

    struct Action {
        enum class Kind { openSettings, update, tryAgain };
        Kind kind = Kind::update;
        SettingsRow row = SettingsRow::summaryProvider;  // openSettings only

        static Action openSettings(SettingsRow row) { return {Kind::openSettings, row}; }
        static Action update() { return {Kind::update}; }
        static Action tryAgain() { return {Kind::tryAgain}; }
        friend bool operator==(const Action&, const Action&) = default;
    };

    // Why the last regeneration of the summary failed.
    enum class Failure { notConfigured, generationFailed, modelNotDownloaded, remoteNotConfirmed };

    // Where the regeneration of one meeting's summary stands; the transcript service's state
    // maps onto this one to one.
    struct Regeneration {
        enum class Kind { idle, generating, failed };
        Kind kind = Kind::idle;
        Failure failure = Failure::generationFailed;  // failed only

        static Regeneration idle() { return {Kind::idle}; }
        static Regeneration generating() { return {Kind::generating}; }
        static Regeneration failed(Failure failure) { return {Kind::failed, failure}; }
        friend bool operator==(const Regeneration&, const Regeneration&) = default;
    };

    // Names as (applied, chosen).
    using NamePair = std::pair<std::string, std::string>;

    Tone tone = Tone::quiet;
    std::string message;
    std::optional<std::string> detail;
    std::vector<Action> actions;

    static std::optional<SummaryPlatePresentation> make(const Regeneration& regeneration, bool isProcessing,
                                                        bool hasSummary, SummaryStaleReasons reasons,
                                                        const NamePair& templates, const NamePair& languages);

    friend bool operator==(const SummaryPlatePresentation&, const SummaryPlatePresentation&) = default;
};

std::ostream& operator<<(std::ostream& os, const SummaryPlatePresentation& plate);
