#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook::url {

// The parts of an absolute address, as libcurl's URL parser reads them.
struct UrlParts {
    std::string scheme;              // lower case
    std::string host;                // without brackets for IPv6
    std::optional<int> port;         // only when written explicitly
    std::string path;                // "/" when the address has none
    friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

// Absent when the text is not an absolute address with a scheme and a host (spaces, control
// characters and unknown syntax are refused).
std::optional<UrlParts> parse(std::string_view text);

inline bool isValid(std::string_view text)
{
    return parse(text).has_value();
}

// Percent-encodes everything outside the characters a URL path may hold as they are
// (letters, digits, "-._~", "!$&'()*+,;=", ":", "@" and "/").
std::string percentEncodePath(std::string_view path);

}  // namespace vocalbrook::url
