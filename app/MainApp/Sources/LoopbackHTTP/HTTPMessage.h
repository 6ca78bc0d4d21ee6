#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The two values that cross between the loopback server and its route function.

struct HTTPRequest {
    std::string method;  // as sent, case kept
    std::string path;  // the request target as sent, query included, not percent-decoded
    std::map<std::string, std::string> headers;  // names lower-cased; the last repeat wins
    std::string body;  // exactly Content-Length bytes

    // The request once `data` holds a complete one; none while it does not (which also covers
    // input that never becomes a request).
    static std::optional<HTTPRequest> parse(std::string_view data);
    friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;
};

struct HTTPResponse {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    std::string contentType = "application/json";

    std::string serialize() const;
    friend bool operator==(const HTTPResponse&, const HTTPResponse&) = default;
};
