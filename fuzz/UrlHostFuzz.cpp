// Addresses of the model hub or a mirror: whether the hub token may travel over plain http.
#include "FuzzSupport.h"

#include "Vocalbrook/Shared/Download/UrlText.h"
#include "Vocalbrook/Shared/LocalAddress.h"

fuzz::Seeds fuzz::seeds()
{
    return {
        {"hub", "https://huggingface.co/api/models/a/b/tree/main"},
        {"loopback", "http://127.0.0.1:8080/x"},
        {"loopback6", "http://[::1]:8080/x"},
        {"name", "http://127.example.com:8080/x"},
        {"octal", "http://0127.0.0.1/x"},
        {"host-only", "H127.0.0.1"},
    };
}

// First byte 'H': a bare host; anything else: an address parsed first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string host;
    if (size > 0 && data[0] == 'H') {
        host = std::string(fuzz::text(data + 1, size - 1));
    } else {
        const auto parts = vocalbrook::url::parse(fuzz::text(data, size));
        if (!parts) return 0;
        host = parts->host;
    }
    if (!vocalbrook::isLocalHost(host) || host == "localhost") return 0;
    if (host.find('\0') != std::string::npos) fuzz::fail("a host with a NUL called loopback");
    if (!fuzz::resolverCallsLoopback(host)) fuzz::fail("called loopback, but the resolver goes elsewhere");
    return 0;
}
