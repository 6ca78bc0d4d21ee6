#pragma once

#include "Settings/Store/SettingsValueTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How close the best stored window came to the question.
enum class AskConfidence { confident, uncertain, noAnswer };
std::string_view rawValue(AskConfidence confidence);
std::optional<AskConfidence> askConfidenceFromRawValue(std::string_view text);

struct AskCitation {
    std::int64_t number = 0;
    std::string slug;
    std::string meetingTitle;
    std::int64_t turnIdx = 0;
    double startSeconds = 0;
    std::string quote;

    // "m:ss" below an hour, else "h:mm:ss", after rounding halves away from zero.
    static std::string clock(double seconds);
    friend bool operator==(const AskCitation&, const AskCitation&) = default;
};

// Plain text, or one recognised citation marker. (Not a variant: GCC 12 warns falsely on one
// holding these two at -O2.)
struct AskAnswerSegment {
    bool isCitation = false;
    std::string text;       // text segments
    AskCitation citation;   // citation segments
    static AskAnswerSegment plain(std::string text) { return {false, std::move(text), {}}; }
    static AskAnswerSegment cited(AskCitation citation) { return {true, {}, std::move(citation)}; }
    friend bool operator==(const AskAnswerSegment&, const AskAnswerSegment&) = default;
};

struct AskAnswer {
    struct Claim {
        std::int64_t id = 0;
        std::string text;
        std::vector<AskCitation> citations;
        friend bool operator==(const Claim&, const Claim&) = default;
    };
    struct Split {
        std::string leading;
        std::string rest;
        friend bool operator==(const Split&, const Split&) = default;
    };

    std::string text;
    std::vector<AskCitation> citations;
    AskConfidence confidence = AskConfidence::noAnswer;
    std::int64_t meetingsRead = 0;
    std::string provenance;
    bool isOnDevice = false;

    std::vector<AskAnswerSegment> segments() const;
    std::vector<Claim> claims() const;
    static Split splitLeadingPunctuation(std::string_view text);
    friend bool operator==(const AskAnswer&, const AskAnswer&) = default;
};

namespace AskProvenance {

// Where answers are written and where excerpts go. `embeddingProvider` and `embeddingEndpoint`
// say whether excerpts leave the computer for search as well.
std::string line(AskProvider provider, std::string_view model, std::string_view endpoint,
                 AskProvider embeddingProvider = AskProvider::builtIn, std::string_view embeddingEndpoint = {});
std::string footer(std::int64_t meetingsRead, AskProvider provider);
// The host of an endpoint text, or the whole text when it has none.
std::string host(std::string_view endpoint);

}  // namespace AskProvenance

// An integer in brackets as the answerer and the segments read it: ASCII digits with an
// optional sign, nothing else.
std::optional<std::int64_t> askMarkerNumber(std::string_view inside);
