#include "Protocol/Generation/ProtocolGenerating.h"

#include "Protocol/Generation/MeetingTitleSuggestion.h"
#include "Protocol/Generation/ProtocolPrompt.h"
#include "Protocol/Generation/ProtocolTemplateClassifier.h"
#include "Protocol/Generation/SummaryTimestampNormalizer.h"
#include "Support/Logging.h"

TALLYHOLLOW_LOG(templateClassifierLog, "ProtocolTemplateClassifier")
TALLYHOLLOW_LOG(titleSuggestionLog, "MeetingTitleSuggestion")

QCoro::Task<ProtocolResult> ProtocolGenerating::generate(std::string transcript, std::vector<std::string> speakers,
                                                         jsonenc::Timestamp meetingDate, std::string templateFragment,
                                                         CancellationToken cancel)
{
    std::string prompt = ProtocolPrompt::assemble(templateFragment, language(), meetingDate, speakers);
    auto awaited = complete(std::move(prompt), std::move(transcript), std::nullopt, std::move(cancel));
    auto answer = co_await std::move(awaited);
    if (!answer) {
        co_return std::unexpected(std::move(answer.error()));
    }
    co_return SummaryTimestampNormalizer::normalize(*answer);
}

QCoro::Task<std::optional<std::string>> ProtocolGenerating::classifyTemplate(std::string transcript,
                                                                              std::vector<ProtocolTemplate> candidates)
{
    if (candidates.size() < 2) {
        co_return std::nullopt;
    }
    std::string excerpt = ProtocolTemplateClassifier::input(transcript);
    if (excerpt.empty()) {
        co_return std::nullopt;
    }
    std::vector<std::string> allowed;
    for (const auto& candidate : candidates) {
        allowed.push_back(candidate.id);
    }
    auto awaited2 = completeChoice(ProtocolTemplateClassifier::prompt(candidates), std::move(excerpt), allowed,
                                          ProtocolTemplateClassifier::timeLimitSeconds, CancellationToken {});
    auto answer = co_await std::move(awaited2);
    if (!answer) {
        qCInfo(templateClassifierLog).noquote()
            << logging::Line("template_classification_failed").field("error", answer.error().userMessage());
        co_return std::nullopt;
    }
    auto id = ProtocolTemplateClassifier::templateID(*answer, allowed);
    if (!id) {
        qCInfo(templateClassifierLog).noquote() << logging::Line("template_classification_rejected");
        co_return std::nullopt;
    }
    qCInfo(templateClassifierLog).noquote() << logging::Line("template_classified").field("id", *id);
    co_return id;
}

QCoro::Task<std::optional<std::string>> ProtocolGenerating::suggestTitle(std::string protocol)
{
    std::string input = MeetingTitleSuggestion::input(protocol);
    if (input.empty()) {
        co_return std::nullopt;
    }
    auto awaited3 = complete(MeetingTitleSuggestion::systemText(language()), std::move(input),
                                    MeetingTitleSuggestion::timeLimitSeconds, CancellationToken {});
    auto answer = co_await std::move(awaited3);
    if (!answer) {
        qCInfo(titleSuggestionLog).noquote()
            << logging::Line("title_suggestion_failed").field("error", answer.error().userMessage());
        co_return std::nullopt;
    }
    auto title = MeetingTitleSuggestion::sanitize(*answer);
    if (!title) {
        qCInfo(titleSuggestionLog).noquote() << logging::Line("title_suggestion_rejected");
    }
    co_return title;
}
