#pragma once

#include "Meetings/Database/TranscriptRows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a transcript write expects to find stored before it replaces it; a write whose
// expectation fails stores nothing (transcriptChanged), so no other writer is overwritten.
struct TranscriptWriteGuard {
    struct Content {
        std::string transcript;
        std::vector<TranscriptTurnRow> turns;  // by idx
        friend bool operator==(const Content&, const Content&) = default;
    };
    std::optional<std::int64_t> transcriptRevision;  // the revision the change was made on
    std::optional<Content> replacing;  // the text and turns the change replaces
};

struct RepeatedCorrection {
    std::string originalText;
    std::string replacementText;
    std::int64_t meetingCount = 0;
    std::string id() const { return originalText + "\u2192" + replacementText; }
    friend bool operator==(const RepeatedCorrection&, const RepeatedCorrection&) = default;
};
