#include "Vocalbrook/Shared/LocalAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

namespace vocalbrook {

namespace {

struct AddressInfoFree {
    void operator()(addrinfo* info) const noexcept { ::freeaddrinfo(info); }
};

bool isLoopback(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool isLocalHost(std::string_view host)
{
    if (host.empty() || host.find('\0') != std::string_view::npos) {
        return false;  // the C text would end early
    }
    if (equalsIgnoringCase(host, "localhost")) {
        return true;
    }
    const std::string text(host);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) {
        return false;
    }
    const std::unique_ptr<addrinfo, AddressInfoFree> owned(found);
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (!entry->ai_addr || !isLoopback(entry->ai_addr)) {
            return false;
        }
    }
    return true;
}

}  // namespace vocalbrook
