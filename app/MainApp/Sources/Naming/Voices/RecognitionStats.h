#pragma once

#include "Naming/Voices/RecognitionEvent.h"

#include <map>
#include <optional>
#include <span>
#include <string>

// Classifying and counting naming decisions.
namespace RecognitionStats {

struct Aggregate {
    int total = 0;
    std::map<RecognitionAction, int> counts;  // only actions that occurred
    friend bool operator==(const Aggregate&, const Aggregate&) = default;
};

// Names trimmed of white space and line breaks, absent counting as empty; equal when
// canonically equivalent. Never `dismissed` nor `autoAccepted`: only callers decide those.
RecognitionAction classify(const std::optional<std::string>& autoName, const std::optional<std::string>& userName);
// Events stamped within [from, to], both ends included.
Aggregate aggregate(std::span<const RecognitionEvent> events, VoiceTimestamp from, VoiceTimestamp to);

}  // namespace RecognitionStats
