#include "Offload/Destinations/SigV4Signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>

namespace {

std::string hex(const unsigned char* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::vector<std::uint8_t> hmac(const std::vector<std::uint8_t>& key, std::string_view data)
{
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out.data(), &length);
    out.resize(length);
    return out;
}

std::string trimmed(std::string_view value)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
    return std::string(value);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string percentEncodeUnreserved(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

namespace {

std::string utcText(std::chrono::system_clock::time_point now, const char* format)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

}  // namespace

std::string SigV4Signer::amzDate(std::chrono::system_clock::time_point now)
{
    return utcText(now, "%Y%m%dT%H%M%SZ");
}

std::string SigV4Signer::dateStamp(std::chrono::system_clock::time_point now)
{
    return utcText(now, "%Y%m%d");
}

std::string SigV4Signer::canonicalURI(std::string_view decodedPath)
{
    if (decodedPath.empty()) return "/";
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto slash = decodedPath.find('/', start);
        out += percentEncodeUnreserved(decodedPath.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        out.push_back('/');
        start = slash + 1;
    }
    return out;
}

std::string SigV4Signer::canonicalQuery(const std::vector<std::pair<std::string, std::optional<std::string>>>& items)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [name, value] : items) {
        encoded.emplace_back(percentEncodeUnreserved(name), value ? percentEncodeUnreserved(*value) : std::string {});
    }
    std::ranges::sort(encoded);
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out.push_back('&');
        out += name + "=" + value;
    }
    return out;
}

std::vector<std::uint8_t> SigV4Signer::signingKey(std::string_view secret, std::string_view dateStamp,
                                                  std::string_view region, std::string_view service)
{
    const std::string first = "AWS4" + std::string(secret);
    auto key = hmac(std::vector<std::uint8_t>(first.begin(), first.end()), dateStamp);
    key = hmac(key, region);
    key = hmac(key, service);
    return hmac(key, "aws4_request");
}

std::string SigV4Signer::hexHMAC(const std::vector<std::uint8_t>& key, std::string_view data)
{
    const auto mac = hmac(key, data);
    return hex(mac.data(), mac.size());
}

std::string SigV4Signer::hexSHA256(std::string_view data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return hex(digest, sizeof digest);
}

std::map<std::string, std::string> SigV4Signer::authorizationHeaders(
    const Request& request, std::string_view payloadHash,
    const std::map<std::string, std::string>& additionalSignedHeaders,
    std::chrono::system_clock::time_point now) const
{
    const auto date = amzDate(now);
    const auto day = dateStamp(now);
    auto headers = additionalSignedHeaders;
    headers["host"] = request.host;
    headers["x-amz-content-sha256"] = std::string(payloadHash);
    headers["x-amz-date"] = date;

    std::vector<std::pair<std::string, std::string>> canonical;
    for (const auto& [name, value] : headers) canonical.emplace_back(lower(name), trimmed(value));
    std::ranges::stable_sort(canonical, {}, &std::pair<std::string, std::string>::first);
    std::string signedHeaders;
    std::string headerBlock;
    for (const auto& [name, value] : canonical) {
        if (!signedHeaders.empty()) signedHeaders.push_back(';');
        signedHeaders += name;
        headerBlock += name + ":" + value + "\n";
    }
    const auto canonicalRequest = request.method + "\n" + canonicalURI(request.path) + "\n" +
                                  canonicalQuery(request.query) + "\n" + headerBlock + "\n" + signedHeaders + "\n" +
                                  std::string(payloadHash);
    const auto scope = day + "/" + region + "/" + service + "/aws4_request";
    const auto stringToSign =
        "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + hexSHA256(canonicalRequest);
    const auto signature = hexHMAC(signingKey(secretAccessKey, day, region, service), stringToSign);
    headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + accessKeyID + "/" + scope +
                               ", SignedHeaders=" + signedHeaders + ", Signature=" + signature;
    return headers;
}
