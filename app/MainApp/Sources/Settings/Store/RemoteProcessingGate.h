#pragma once

#include "Settings/Store/RemoteProcessingConsent.h"

#include <optional>
#include <string>
#include <string_view>

// Whether meeting content may go to a configured provider: endpoints on this machine need
// no acceptance, plain HTTP to another host is always refused, anything else needs the
// user's acceptance for that role, provider kind and exact destination. Pure.
struct RemoteProcessingGate {
    enum class Verdict { allowed, needsAcceptance, blockedCleartext, blockedUnparseable };

    // A parsed endpoint: lower-case scheme ("http" or "https") and host (IPv6 without its
    // brackets), the explicit or default port, the path without trailing "/".
    struct Parts {
        std::string scheme;
        std::string host;
        int port = 0;
        std::string path;
        friend bool operator==(const Parts&, const Parts&) = default;
    };

    struct Destination {
        enum class Kind { remote, cleartextRemote, local, unparseable };
        Kind kind = Kind::unparseable;
        std::string text;  // remote: the normalised destination; cleartextRemote: the host
        friend bool operator==(const Destination&, const Destination&) = default;
    };

    // Strict on purpose: spaces and tabs are trimmed at both ends and nothing else is
    // forgiven. The host is taken as written (no shortened IPv4, no percent-escapes), so what
    // is judged is what a client would connect to. User information, query and fragment are
    // ignored.
    static std::optional<Parts> parse(std::string_view endpoint);
    // scheme "://" host (in brackets when it holds ":") ":" port path
    static std::string normalize(const Parts& parts);
    // The one rule for "this computer" the model hub follows too: what the resolver makes of
    // the host without a lookup ("0127.0.0.1" is octal, 87.0.0.1, not local).
    static bool isLoopback(std::string_view host);
    static Destination classify(std::string_view endpoint);

    // An absent endpoint counts as the empty text. For the command-line providers the endpoint
    // is not looked at.
    static Verdict verdict(RemoteRole role, RemoteProviderKind providerKind, std::optional<std::string_view> endpoint,
                           const std::optional<RemoteProcessingAcceptance>& acceptance);
};

template <>
struct EnumTexts<RemoteProcessingGate::Verdict> {
    static constexpr std::array<EnumText<RemoteProcessingGate::Verdict>, 4> cases{{
        {RemoteProcessingGate::Verdict::allowed, "allowed", "allowed"},
        {RemoteProcessingGate::Verdict::needsAcceptance, "needsAcceptance", "needsAcceptance"},
        {RemoteProcessingGate::Verdict::blockedCleartext, "blockedCleartext", "blockedCleartext"},
        {RemoteProcessingGate::Verdict::blockedUnparseable, "blockedUnparseable", "blockedUnparseable"},
    }};
};

template <>
struct EnumTexts<RemoteProcessingGate::Destination::Kind> {
    static constexpr std::array<EnumText<RemoteProcessingGate::Destination::Kind>, 4> cases{{
        {RemoteProcessingGate::Destination::Kind::remote, "remote", "remote"},
        {RemoteProcessingGate::Destination::Kind::cleartextRemote, "cleartextRemote", "cleartextRemote"},
        {RemoteProcessingGate::Destination::Kind::local, "local", "local"},
        {RemoteProcessingGate::Destination::Kind::unparseable, "unparseable", "unparseable"},
    }};
};

std::ostream& operator<<(std::ostream& os, const RemoteProcessingGate::Parts& parts);
std::ostream& operator<<(std::ostream& os, const RemoteProcessingGate::Destination& destination);
