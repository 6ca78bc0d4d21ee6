#pragma once

#include <string_view>

namespace vocalbrook {

// Whether a host names this computer: "localhost", or an address the resolver reads as one in
// 127.0.0.0/8 or ::1 (also IPv4 in IPv6 form). Judged by what getaddrinfo makes of the text
// without a lookup, so every spelling it accepts ("2130706433", "0x7f.1", "127.1") counts as
// what it connects to, and "0127.0.0.1" (octal: 87.0.0.1) does not. Names other than
// "localhost" are never local: what they resolve to can change after the check.
bool isLocalHost(std::string_view host);

}  // namespace vocalbrook
