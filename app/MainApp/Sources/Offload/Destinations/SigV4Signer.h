#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// AWS Signature Version 4 in its header form. A pure function of its fields, the request and
// the instant given; it sends nothing and reads no clock.
struct SigV4Signer {
    std::string accessKeyID;
    std::string secretAccessKey;
    std::string region;
    std::string service = "s3";

    // A request as it will be sent: the host as the URL names it (port included when the URL
    // names one), the path still decoded, the query items decoded and in URL order.
    struct Request {
        std::string method;
        std::string host;
        std::string path;
        std::vector<std::pair<std::string, std::optional<std::string>>> query;
    };

    // The additional headers unchanged, plus "host", "x-amz-content-sha256", "x-amz-date" and
    // "Authorization".
    std::map<std::string, std::string> authorizationHeaders(
        const Request& request, std::string_view payloadHash,
        const std::map<std::string, std::string>& additionalSignedHeaders,
        std::chrono::system_clock::time_point now) const;

    static std::string canonicalURI(std::string_view decodedPath);
    static std::string canonicalQuery(const std::vector<std::pair<std::string, std::optional<std::string>>>& items);
    static std::vector<std::uint8_t> signingKey(std::string_view secret, std::string_view dateStamp,
                                                std::string_view region, std::string_view service);
    static std::string hexHMAC(const std::vector<std::uint8_t>& key, std::string_view data);
    static std::string hexSHA256(std::string_view data);
    static std::string amzDate(std::chrono::system_clock::time_point now);
    static std::string dateStamp(std::chrono::system_clock::time_point now);
};

// Percent-encoding with the 66 unreserved characters; every other UTF-8 byte as "%XX".
std::string percentEncodeUnreserved(std::string_view text);
