#include "Updates/UpdateState.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <vector>

std::string_view toString(UpdateState::Kind kind) noexcept
{
    switch (kind) {
    case UpdateState::Kind::idle: return "idle";
    case UpdateState::Kind::checking: return "checking";
    case UpdateState::Kind::available: return "available";
    case UpdateState::Kind::downloading: return "downloading";
    case UpdateState::Kind::ready: return "ready";
    case UpdateState::Kind::held: return "held";
    case UpdateState::Kind::error: return "error";
    }
    return "idle";
}

std::ostream& operator<<(std::ostream& os, const UpdateState& state)
{
    os << toString(state.kind);
    if (state.version) {
        os << "(" << *state.version;
        if (state.fraction) {
            os << ", " << *state.fraction;
        }
        os << ")";
    }
    return os;
}

namespace UpdateVersions {

namespace {

// "1.2.3" or "1.2.3-beta.1": three runs of digits, then an optional pre-release of letters,
// digits, dots and hyphens. Read by hand rather than by std::regex, whose matcher recurses once
// per character and overflows the stack on a feed's 40,000-letter version.
struct VersionParts {
    std::string_view numbers[3];
    std::optional<std::string_view> prerelease;
};

std::optional<VersionParts> parseVersion(std::string_view text)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isIdentifier = [&](char c) {
        return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
    };
    VersionParts parts;
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
        }
        if (at == start) {
            return std::nullopt;
        }
        parts.numbers[i] = text.substr(start, at - start);
    }
    if (at == text.size()) {
        return parts;
    }
    if (text[at] != '-' || at + 1 == text.size()) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(at + 1);
    if (!std::ranges::all_of(rest, isIdentifier)) {
        return std::nullopt;
    }
    parts.prerelease = rest;
    return parts;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(separator, start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        pieces.push_back(text.substr(start, stop - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return pieces;
}

std::optional<long long> integer(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc {} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

int compareIdentifiers(std::string_view a, std::string_view b)
{
    const auto na = integer(a);
    const auto nb = integer(b);
    if (na && nb) {
        return *na < *nb ? -1 : *na > *nb ? 1 : 0;
    }
    if (na != nb && (na || nb)) {
        return na ? -1 : 1;  // numeric identifiers order before words
    }
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

std::string nextVersion(std::string_view version)
{
    std::vector<std::string_view> pieces;
    for (const auto piece : split(version, '.')) {
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
    }
    const auto last = pieces.empty() ? std::nullopt : integer(pieces.back());
    if (!last) {
        return std::string(version) + ".1";
    }
    std::string out;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        out += std::string(pieces[i]) + ".";
    }
    return out + std::to_string(*last + 1);
}

std::optional<UpdateState> forcedState(std::string_view name, std::string_view appVersion)
{
    const std::string a(appVersion);
    if (name == "idle") return UpdateState::idle();
    if (name == "checking") return UpdateState::checking();
    if (name == "available") return UpdateState::available(nextVersion(a));
    if (name == "downloading") return UpdateState::downloading(nextVersion(a), 0.42);
    if (name == "ready") return UpdateState::ready(a);
    if (name == "held") return UpdateState::held(a);
    if (name == "error") return UpdateState::error();
    return std::nullopt;
}

std::optional<long long> major(std::string_view version)
{
    const auto parts = parseVersion(version);
    if (!parts) {
        return std::nullopt;
    }
    const std::string_view digits = parts->numbers[0];
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc {} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

int compare(std::string_view a, std::string_view b)
{
    const auto va = parseVersion(a);
    const auto vb = parseVersion(b);
    if (!va || !vb) {
        if (va.has_value() != vb.has_value()) {
            return va ? 1 : -1;
        }
        return a < b ? -1 : a > b ? 1 : 0;
    }
    for (int i = 0; i < 3; ++i) {
        if (const int c = compareIdentifiers(va->numbers[i], vb->numbers[i]); c != 0) {
            return c;
        }
    }
    // A pre-release orders before its release.
    if (va->prerelease.has_value() != vb->prerelease.has_value()) {
        return va->prerelease ? -1 : 1;
    }
    if (!va->prerelease) {
        return 0;
    }
    const auto pa = split(*va->prerelease, '.');
    const auto pb = split(*vb->prerelease, '.');
    for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
        if (const int c = compareIdentifiers(pa[i], pb[i]); c != 0) {
            return c;
        }
    }
    return pa.size() < pb.size() ? -1 : pa.size() > pb.size() ? 1 : 0;
}

bool isPrerelease(std::string_view version)
{
    for (const std::string_view marker : {"-alpha.", "-beta.", "-rc."}) {
        if (version.find(marker) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace UpdateVersions
