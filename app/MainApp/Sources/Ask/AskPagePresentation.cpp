#include "Ask/AskPagePresentation.h"

namespace AskPagePresentation {

std::optional<std::string> coverageNotice(const std::optional<AskIndexCoverage>& coverage,
                                          const std::optional<AskIndexer::PausedReason>& paused)
{
    if (paused && paused->kind != AskIndexer::PausedReason::Kind::pipelineBusy) {
        return "Indexing is paused: " + askPausedReasonText(*paused) + ". Answers cover only what is indexed.";
    }
    if (coverage && coverage->total >= 1 && coverage->indexed < coverage->total) {
        return "Answering over " + std::to_string(coverage->indexed) + " of " + std::to_string(coverage->total) +
               " meetings. The rest are still being indexed.";
    }
    return std::nullopt;
}

std::string headline(std::int64_t meetingCount)
{
    if (meetingCount == 0) {
        return "Nothing recorded yet. Ask needs meetings to read.";
    }
    return meetingCount == 1 ? std::string("Ask across 1 meeting") : "Ask across " + std::to_string(meetingCount) + " meetings";
}

std::string betaNotice(bool builtInChat)
{
    return std::string("Beta: answers come from ") + (builtInChat ? "a small model on this computer" : "the model you chose") +
           ", so it can be wrong. Every claim links to the moment it came from.";
}

std::string placeholder(bool hasExchanges)
{
    return hasExchanges ? "Follow up…" : "Ask your meetings";
}

}  // namespace AskPagePresentation
