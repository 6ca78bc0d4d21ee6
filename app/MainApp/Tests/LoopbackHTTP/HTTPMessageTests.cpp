#include "LoopbackHTTP/HTTPMessage.h"

#include <gtest/gtest.h>

namespace {

TEST(HTTPRequestParse, CompleteOrNot)
{
    struct Case {
        const char* name;
        std::string data;
        std::optional<HTTPRequest> expected;
    };
    const Case cases[] = {
        {"no blank line yet", "GET / HTTP/1.1\r\nHost: x\r\n", std::nullopt},
        {"several spaces in the request line", "GET   /v5/health?x=1  HTTP/1.1\r\n\r\n", HTTPRequest {"GET", "/v5/health?x=1", {}, ""}},
        {"only a method", "GET\r\n\r\n", std::nullopt},
        {"header block not UTF-8", "GET / HTTP/1.1\r\nX: \xC3\x28\r\n\r\n", std::nullopt},
        {"upper-case names, last repeat wins, blanks trimmed",
         "PUT /a HTTP/1.1\r\nCONTENT-LENGTH: 3\r\nX-A:\t one \r\nx-a: two\r\n\r\nabcdef",
         HTTPRequest {"PUT", "/a", {{"content-length", "3"}, {"x-a", "two"}}, "abc"}},
        {"a line ending at its colon is ignored, blanks after it give the empty value",
         "GET / HTTP/1.1\r\nEmpty:\r\nBlank:  \r\n::Lead: v\r\nnocolon\r\n\r\n",
         HTTPRequest {"GET", "/", {{"blank", ""}, {"lead", "v"}}, ""}},
        {"fewer body bytes than announced", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345", std::nullopt},
        {"length that is no number: empty body", "POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\nxyz",
         HTTPRequest {"POST", "/", {{"content-length", "1e3"}}, ""}},
        {"plus sign", "POST / HTTP/1.1\r\nContent-Length: +2\r\n\r\nxyz", HTTPRequest {"POST", "/", {{"content-length", "+2"}}, "xy"}},
        {"negative length never completes", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\nxyz", std::nullopt},
        {"length past 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         HTTPRequest {"POST", "/", {{"content-length", "99999999999999999999"}}, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HTTPRequest::parse(c.data), c.expected);
    }
}

TEST(HTTPResponseSerialize, StatusLineThreeHeadersAndBody)
{
    const HTTPResponse response {404, "Not Found", "{\"é\":1}", "application/json; charset=utf-8"};
    EXPECT_EQ(response.serialize(), "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\n"
                                    "Content-Length: 8\r\nConnection: close\r\n\r\n{\"é\":1}");
}

}  // namespace
