#pragma once

#include "Ask/AskAnswer.h"
#include "Ask/AskRetriever.h"
#include "Protocol/Generation/ProtocolGenerating.h"

#include <QCoro/QCoroTask>

#include <expected>
#include <memory>
#include <string>
#include <vector>

// Writes a short cited answer from numbered excerpts with one model call; declines without one
// when retrieval found nothing close enough.
struct AskAnswerer {
    struct PriorTurn {
        std::string question;
        std::string answer;
        friend bool operator==(const PriorTurn&, const PriorTurn&) = default;
    };
    struct NumberedFragment {
        std::int64_t number = 0;
        AskRetrievedChunk chunk;
        // "[n] meeting "Title", yyyy-MM-dd, at m:ss, speaking: A, B" and the excerpt.
        std::string rendered() const;
        friend bool operator==(const NumberedFragment&, const NumberedFragment&) = default;
    };

    static constexpr double maxSeconds = 180;

    std::shared_ptr<ProtocolGenerating> generator;
    AskProvider provider = AskProvider::builtIn;

    // A failure is the generator's own sentence.
    QCoro::Task<std::expected<AskAnswer, std::string>> answer(std::string question, AskRetrieval retrieval,
                                                              std::string provenance, std::vector<PriorTurn> history) const;

    static const std::string& systemText();
    static std::vector<NumberedFragment> numbered(const std::vector<AskRetrievedChunk>& chunks);
    static std::string userMessage(std::string_view question, const std::vector<NumberedFragment>& fragments,
                                   const std::vector<PriorTurn>& history);
    static std::string quote(std::string_view text);
    static std::vector<AskCitation> citations(std::string_view answer, const std::vector<NumberedFragment>& fragments);
    // The reply with a leading reasoning section dropped, trimmed.
    static std::string cleaned(std::string_view reply);
    // The meeting's day in the local zone.
    static std::string day(jsonenc::Timestamp startedAt);
};
