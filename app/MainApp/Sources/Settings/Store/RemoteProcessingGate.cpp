#include "Settings/Store/RemoteProcessingGate.h"

#include "Vocalbrook/Shared/LocalAddress.h"

#include <charconv>
#include <ostream>

namespace {

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c)
{
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c)
{
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is one of `allowed` or a complete %HH escape.
template <class Allowed>
bool isEscapedText(std::string_view text, Allowed allowed)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool isPathCharacter(char c)
{
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
}
bool isQueryCharacter(char c)
{
    return isPathCharacter(c) || c == '?';
}
bool isUserInfoCharacter(char c)
{
    return isUnreserved(c) || isSubDelimiter(c) || c == ':';
}
// A registered name or dotted IPv4 address exactly as written; percent-escapes are refused
// so that the host judged is the host a client resolves.
bool isPlainHostCharacter(char c)
{
    return isUnreserved(c) || isSubDelimiter(c);
}
bool isIPv6LiteralCharacter(char c)
{
    return isHexDigit(c) || c == ':' || c == '.';
}

std::string lowercased(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return result;
}

std::string_view trimSpacesAndTabs(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::optional<int> parsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
    }
    int port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    if (port > 65535) {
        return std::nullopt;
    }
    return port;
}

bool hasAcceptedVersions(const RemoteProcessingAcceptance& acceptance)
{
    return acceptance.copyVersion >= 1 && acceptance.payloadSchemaVersion >= 1;
}

}  // namespace

std::optional<RemoteProcessingGate::Parts> RemoteProcessingGate::parse(std::string_view endpoint)
{
    const std::string_view text = trimSpacesAndTabs(endpoint);

    // Scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":".
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) {
        return std::nullopt;
    }
    for (const char c : text.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    Parts parts;
    parts.scheme = lowercased(text.substr(0, colon));
    if (parts.scheme != "http" && parts.scheme != "https") {
        return std::nullopt;
    }

    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return std::nullopt;  // "http:host" has no authority, so no host
    }
    rest.remove_prefix(2);

    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view afterAuthority = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

    // Path, query and fragment.
    const auto pathEnd = afterAuthority.find_first_of("?#");
    const std::string_view path = afterAuthority.substr(0, pathEnd);
    std::string_view query;
    std::string_view fragment;
    if (pathEnd != std::string_view::npos) {
        std::string_view tail = afterAuthority.substr(pathEnd);
        if (tail.front() == '?') {
            const auto hash = tail.find('#');
            query = tail.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
            fragment = hash == std::string_view::npos ? std::string_view() : tail.substr(hash + 1);
        } else {
            fragment = tail.substr(1);
        }
    }
    if (!isEscapedText(path, isPathCharacter) || !isEscapedText(query, isQueryCharacter)
        || !isEscapedText(fragment, isQueryCharacter)) {
        return std::nullopt;
    }

    // User information is ignored, but must be well formed.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        if (!isEscapedText(authority.substr(0, at), isUserInfoCharacter)) {
            return std::nullopt;
        }
        authority.remove_prefix(at + 1);
    }

    std::string_view host;
    std::optional<std::string_view> portText;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        if (host.empty() || host.find(':') == std::string_view::npos) {
            return std::nullopt;
        }
        for (const char c : host) {
            if (!isIPv6LiteralCharacter(c)) {
                return std::nullopt;
            }
        }
        const std::string_view afterHost = authority.substr(close + 1);
        if (!afterHost.empty()) {
            if (afterHost.front() != ':') {
                return std::nullopt;
            }
            portText = afterHost.substr(1);
        }
    } else {
        const auto portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) {
            portText = authority.substr(portColon + 1);
        }
        for (const char c : host) {
            if (!isPlainHostCharacter(c)) {
                return std::nullopt;
            }
        }
    }
    if (host.empty()) {
        return std::nullopt;
    }
    parts.host = lowercased(host);

    const int defaultPort = parts.scheme == "https" ? 443 : 80;
    if (portText && !portText->empty()) {  // "host:" names no port
        const auto port = parsePort(*portText);
        if (!port) {
            return std::nullopt;
        }
        parts.port = *port;
    } else {
        parts.port = defaultPort;
    }

    std::string_view trimmedPath = path;
    while (trimmedPath.ends_with('/')) {
        trimmedPath.remove_suffix(1);
    }
    parts.path = std::string(trimmedPath);
    return parts;
}

std::string RemoteProcessingGate::normalize(const Parts& parts)
{
    const bool bracketed = parts.host.find(':') != std::string::npos;
    return parts.scheme + "://" + (bracketed ? "[" + parts.host + "]" : parts.host) + ":" + std::to_string(parts.port)
        + parts.path;
}

bool RemoteProcessingGate::isLoopback(std::string_view host)
{
    return vocalbrook::isLocalHost(host);
}

RemoteProcessingGate::Destination RemoteProcessingGate::classify(std::string_view endpoint)
{
    const auto parts = parse(endpoint);
    if (!parts) {
        return {Destination::Kind::unparseable, {}};
    }
    if (isLoopback(parts->host)) {
        return {Destination::Kind::local, {}};
    }
    if (parts->scheme == "https") {
        return {Destination::Kind::remote, normalize(*parts)};
    }
    return {Destination::Kind::cleartextRemote, parts->host};
}

RemoteProcessingGate::Verdict RemoteProcessingGate::verdict(RemoteRole role, RemoteProviderKind providerKind,
                                                            std::optional<std::string_view> endpoint,
                                                            const std::optional<RemoteProcessingAcceptance>& acceptance)
{
    switch (providerKind) {
    case RemoteProviderKind::claudeCLI:
    case RemoteProviderKind::codex:
        if (acceptance && acceptance->role == role && acceptance->providerKind == providerKind && !acceptance->destination
            && hasAcceptedVersions(*acceptance)) {
            return Verdict::allowed;
        }
        return Verdict::needsAcceptance;
    case RemoteProviderKind::openAICompatible:
        break;
    }

    const Destination destination = classify(endpoint.value_or(std::string_view()));
    switch (destination.kind) {
    case Destination::Kind::local:
        return Verdict::allowed;
    case Destination::Kind::unparseable:
        return Verdict::blockedUnparseable;
    case Destination::Kind::cleartextRemote:
        return Verdict::blockedCleartext;  // no acceptance can allow it
    case Destination::Kind::remote:
        break;
    }
    if (acceptance && acceptance->role == role && acceptance->providerKind == RemoteProviderKind::openAICompatible
        && acceptance->destination == destination.text && hasAcceptedVersions(*acceptance)) {
        return Verdict::allowed;
    }
    return Verdict::needsAcceptance;
}

std::ostream& operator<<(std::ostream& os, const RemoteProcessingGate::Parts& parts)
{
    return os << RemoteProcessingGate::normalize(parts);
}

std::ostream& operator<<(std::ostream& os, const RemoteProcessingGate::Destination& destination)
{
    os << toString(destination.kind);
    if (!destination.text.empty()) {
        os << '(' << destination.text << ')';
    }
    return os;
}
