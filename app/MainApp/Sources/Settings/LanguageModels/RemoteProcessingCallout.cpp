#include "Settings/LanguageModels/RemoteProcessingCallout.h"

#include "Settings/LanguageModels/LanguageModelCopy.h"

std::string RemoteProcessingCallout::hostShown(std::string_view endpoint)
{
    const auto parts = RemoteProcessingGate::parse(endpoint);
    return parts ? parts->host : std::string(endpoint);
}

bool RemoteProcessingCallout::covers(const RemoteProcessingAcceptance& acceptance, const Subject& subject)
{
    if (acceptance.role != subject.role || acceptance.providerKind != subject.providerKind) {
        return false;
    }
    if (subject.providerKind != RemoteProviderKind::openAICompatible) {
        return !acceptance.destination;
    }
    const auto parts = RemoteProcessingGate::parse(subject.endpoint);
    return parts && acceptance.destination && *acceptance.destination == RemoteProcessingGate::normalize(*parts);
}

RemoteProcessingCallout RemoteProcessingCallout::make(const Subject& subject, RemoteProcessingGate::Verdict verdict,
                                                      std::string_view host,
                                                      const std::optional<RemoteProcessingAcceptance>& stored,
                                                      const std::function<std::string(jsonenc::Timestamp)>& formatDate)
{
    using Verdict = RemoteProcessingGate::Verdict;
    switch (verdict) {
    case Verdict::allowed:
        if (stored && covers(*stored, subject)) {
            return {Kind::confirmedNote,
                    "Confirmed " + formatDate(stored->acceptedAt) + ". Meeting data is sent to " + std::string(host) + ".", false};
        }
        return {};
    case Verdict::needsAcceptance:
        return {Kind::needsAcceptance,
                RemoteProcessingConsentCopy::unconfirmedServer(subject.role) + " " +
                    std::string(RemoteProcessingConsentCopy::nothingSentUntilReview),
                true};
    case Verdict::blockedCleartext:
        return {Kind::blockedCleartext, std::string(RemoteProcessingConsentCopy::cleartextNotice), false};
    case Verdict::blockedUnparseable:
        return {Kind::blockedUnparseable, RemoteProcessingConsentCopy::unparseableNotice(), false};
    }
    return {};
}

std::optional<RemoteProcessingAcceptance> RemoteProcessingCallout::confirmation(const Subject& subject, jsonenc::Timestamp now,
                                                                                std::string appVersion)
{
    return RemoteProcessingAcceptance::confirmed(subject.role, subject.providerKind, subject.endpoint, now,
                                                 std::move(appVersion));
}

std::string RemoteProcessingCallout::reviewButtonID(RemoteRole role)
{
    return "remoteProcessingReview-" + std::string(rawValue(role));
}

std::string RemoteProcessingCallout::confirmedNoteID(RemoteRole role)
{
    return "remoteProcessingConfirmed-" + std::string(rawValue(role));
}
