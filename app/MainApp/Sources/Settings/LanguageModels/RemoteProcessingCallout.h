#pragma once

#include "Settings/Store/RemoteProcessingGate.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the review callout under a provider shows for a verdict, and the acceptance its
// confirmation records. Pure.
struct RemoteProcessingCallout {
    enum class Kind { nothing, confirmedNote, needsAcceptance, blockedCleartext, blockedUnparseable };

    Kind kind = Kind::nothing;
    std::string message;  // the note or the notice
    bool showsReview = false;

    // What the callout stands for: the provider kind and, for an endpoint, its text.
    struct Subject {
        RemoteRole role = RemoteRole::summaryGeneration;
        RemoteProviderKind providerKind = RemoteProviderKind::openAICompatible;
        std::string endpoint;  // openAICompatible only
    };

    // The endpoint's host as the gate reads it, else the text as typed.
    static std::string hostShown(std::string_view endpoint);
    // Whether a stored acceptance is for what the subject shows: the same provider kind and,
    // for an endpoint, the same normalised destination.
    static bool covers(const RemoteProcessingAcceptance& acceptance, const Subject& subject);
    // `formatDate` words the acceptance date for the confirmed note. The note shows only for an
    // acceptance that covers the subject: an older one for another address or tool says nothing.
    static RemoteProcessingCallout make(const Subject& subject, RemoteProcessingGate::Verdict verdict, std::string_view host,
                                        const std::optional<RemoteProcessingAcceptance>& stored,
                                        const std::function<std::string(jsonenc::Timestamp)>& formatDate);
    // The record of a confirmation; none for an endpoint that does not parse.
    static std::optional<RemoteProcessingAcceptance> confirmation(const Subject& subject, jsonenc::Timestamp now,
                                                                  std::string appVersion);

    static std::string reviewButtonID(RemoteRole role);
    static std::string confirmedNoteID(RemoteRole role);

    friend bool operator==(const RemoteProcessingCallout&, const RemoteProcessingCallout&) = default;
};
