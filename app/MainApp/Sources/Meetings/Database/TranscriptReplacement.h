#pragma once

#include "Meetings/Database/OutputProvenance.h"
#include "Meetings/Database/TerminologyRows.h"
#include "Meetings/Database/TranscriptRows.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What replaces a meeting's transcript in one step: every turn and every correction.
struct TranscriptReplacementPayload {
    std::string transcript;  // the transcript Markdown
    std::vector<TranscriptTurnRow> turns;
    std::vector<TranscriptCorrectionRow> corrections;
    std::optional<OutputProvenance> outputProvenance;  // none: no provenance is written
};

// The same, lent by the caller for the length of one write: a long meeting's turns are written
// from where they are instead of being copied first.
struct TranscriptReplacementView {
    std::string_view transcript;
    std::span<const TranscriptTurnRow> turns;
    std::span<const TranscriptCorrectionRow> corrections;
    const OutputProvenance* outputProvenance = nullptr;  // none: no provenance is written

    TranscriptReplacementView(std::string_view transcript, std::span<const TranscriptTurnRow> turns,
                              std::span<const TranscriptCorrectionRow> corrections,
                              const OutputProvenance* outputProvenance = nullptr)
        : transcript(transcript)
        , turns(turns)
        , corrections(corrections)
        , outputProvenance(outputProvenance)
    {
    }
    // Implicit, so every holder of a payload can hand it over as it is.
    TranscriptReplacementView(const TranscriptReplacementPayload& payload)  // NOLINT(google-explicit-constructor)
        : TranscriptReplacementView(payload.transcript, payload.turns, payload.corrections,
                                    payload.outputProvenance ? &*payload.outputProvenance : nullptr)
    {
    }
};

struct TranscriptRevisionState {
    std::int64_t transcriptRevision = 0;
    std::int64_t protocolRevision = 0;
    bool isProtocolStale = false;
    friend bool operator==(const TranscriptRevisionState&, const TranscriptRevisionState&) = default;
};

// A transcript correction the dictionary learns from ("Remember for future transcripts").
struct RememberTerminologyTranscriptRequest {
    std::string canonicalText;
    std::vector<std::string> variants;
    WorkspaceID workspace;
    std::string slug;
    TranscriptReplacementPayload replacement;
    std::string rememberedCorrectionID;
    std::optional<std::string> replacingTerminologyVariantID;  // the variant that produced the corrected span
    std::string entryID;  // ids made once by the caller, so a redo re-creates the same rows
    std::vector<std::string> variantIDs;
};

// What remembering added to the dictionary, so undo can take exactly that back.
struct RememberedTerminologyOutcome {
    std::string entryID;
    std::string canonicalText;
    bool created = false;
    std::vector<std::string> insertedVariantIDs;
    bool reenabled = false;
    std::optional<TakenTerminology> taken;

    bool changedDictionary() const { return created || reenabled || !insertedVariantIDs.empty() || taken.has_value(); }
    friend bool operator==(const RememberedTerminologyOutcome&, const RememberedTerminologyOutcome&) = default;
};

struct RememberedTerminology {
    TerminologyEntryRow entry;
    TranscriptRevisionState revision;
    RememberedTerminologyOutcome outcome;
};
