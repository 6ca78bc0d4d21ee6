#pragma once

#include "Cleanup/TerminologyApplier.h"
#include "Meetings/Database/TranscriptRows.h"
#include "Support/JsonEncoding.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// A recognised transcript after the Dictionary pass.
struct TerminologyProcessedTranscript {
    struct Turn {
        std::int64_t idx = 0;
        double startSeconds = 0;
        std::string speaker;
        std::string rawText;
        std::string text;
        std::vector<TerminologyReplacement> replacements;  // ranges in rawText and text
        friend bool operator==(const Turn&, const Turn&) = default;
    };

    std::string transcript;
    std::vector<Turn> turns;

    // One terminology correction per replacement, turn by turn, each with a fresh id.
    std::vector<TranscriptCorrectionRow> correctionRows(std::string_view meetingID, jsonenc::Timestamp createdAt) const;

    friend bool operator==(const TerminologyProcessedTranscript&, const TerminologyProcessedTranscript&) = default;
};

namespace TerminologyTranscriptProcessor {

// Corrects every turn with the given (enabled) terms. Without any replacement the transcript
// comes back byte for byte; with one, it is rendered again from the processed turns.
TerminologyProcessedTranscript apply(std::string_view transcript, std::span<const TerminologyEntry> entries);

}  // namespace TerminologyTranscriptProcessor
