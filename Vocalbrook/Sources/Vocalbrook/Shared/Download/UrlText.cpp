#include "Vocalbrook/Shared/Download/UrlText.h"

#include "Vocalbrook/Shared/Download/CurlGlobal.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace vocalbrook::url {

namespace {

struct CurlUrlCleanup {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

struct CurlTextFree {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

std::optional<std::string> part(CURLU* handle, CURLUPart which)
{
    char* raw = nullptr;
    const CURLUcode code = curl_url_get(handle, which, &raw, 0);
    CurlText owned{raw};
    if (code != CURLUE_OK || !raw) return std::nullopt;
    return std::string(raw);
}

}  // namespace

std::optional<UrlParts> parse(std::string_view text)
{
    ensureCurlGlobalInit();
    CurlUrl handle{curl_url()};
    if (!handle) return std::nullopt;
    const std::string owned(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;

    UrlParts parts;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    parts.scheme = std::move(*scheme);
    parts.host = std::move(*host);
    if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    if (auto port = part(handle.get(), CURLUPART_PORT)) {
        int value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (error == std::errc{} && end == port->data() + port->size()) parts.port = value;
    }
    parts.path = part(handle.get(), CURLUPART_PATH).value_or("/");
    return parts;
}

std::string percentEncodePath(std::string_view path)
{
    static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (alphanumeric || kAllowed.find(c) != std::string_view::npos) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

}  // namespace vocalbrook::url
