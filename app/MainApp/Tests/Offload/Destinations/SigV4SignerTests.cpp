#include "Offload/Destinations/SigV4Signer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono;

const SigV4Signer awsExample {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3"};
const std::string emptyPayload = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const system_clock::time_point may24 = sys_days {2013y / May / 24};

std::string signatureOf(const std::string& authorization)
{
    return authorization.substr(authorization.find("Signature=") + 10);
}

}  // namespace

// The published examples of the S3 documentation.
TEST(SigV4Signer, SignsThePublishedExamples)
{
    struct Case {
        const char* name;
        SigV4Signer::Request request;
        std::map<std::string, std::string> extra;
        std::string signature;
        std::string signedHeaders;
    } cases[] = {
        {"GET object with a range",
         {"GET", "examplebucket.s3.amazonaws.com", "/test.txt", {}},
         {{"range", "bytes=0-9"}},
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41",
         "host;range;x-amz-content-sha256;x-amz-date"},
        {"list objects",
         {"GET", "examplebucket.s3.amazonaws.com", "/", {{"prefix", "J"}, {"max-keys", "2"}}},
         {},
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7",
         "host;x-amz-content-sha256;x-amz-date"},
    };
    for (const auto& c : cases) {
        const auto headers = awsExample.authorizationHeaders(c.request, emptyPayload, c.extra, may24);
        EXPECT_EQ(signatureOf(headers.at("Authorization")), c.signature) << c.name;
        EXPECT_EQ(headers.at("Authorization"),
                  "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                  "SignedHeaders=" + c.signedHeaders + ", Signature=" + c.signature)
            << c.name;
        EXPECT_EQ(headers.at("x-amz-date"), "20130524T000000Z");
        EXPECT_EQ(headers.at("x-amz-content-sha256"), emptyPayload);
        EXPECT_EQ(headers.at("host"), "examplebucket.s3.amazonaws.com");
    }
}

TEST(SigV4Signer, CanonicalPathAndQueryEncodeEachPieceOnce)
{
    EXPECT_EQ(SigV4Signer::canonicalURI(""), "/");
    EXPECT_EQ(SigV4Signer::canonicalURI("/my bucket/a+b.sealed"), "/my%20bucket/a%2Bb.sealed");
    EXPECT_EQ(SigV4Signer::canonicalURI("/b//k-_.~=\xC3\xA9"), "/b//k-_.~%3D%C3%A9");
    EXPECT_EQ(SigV4Signer::canonicalQuery({{"prefix", "a/b"}, {"list-type", "2"}}), "list-type=2&prefix=a%2Fb");
    EXPECT_EQ(SigV4Signer::canonicalQuery({{"b", "x y+z"}, {"a", std::nullopt}}), "a=&b=x%20y%2Bz");
}

TEST(SigV4Signer, AddsExactlyFourHeadersAndSignsTrimmedLowerCasedExtras)
{
    const SigV4Signer::Request request {"PUT", "localhost:9000", "/bucket/key", {}};
    const auto plain = awsExample.authorizationHeaders(request, "UNSIGNED-PAYLOAD", {}, may24);
    EXPECT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain.at("host"), "localhost:9000");

    const auto withExtra = awsExample.authorizationHeaders(request, "UNSIGNED-PAYLOAD", {{"X-Extra", "  v  "}}, may24);
    EXPECT_EQ(withExtra.at("X-Extra"), "  v  ");  // returned as given
    EXPECT_NE(withExtra.at("Authorization").find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-extra"),
              std::string::npos);
    const auto trimmedExtra = awsExample.authorizationHeaders(request, "UNSIGNED-PAYLOAD", {{"x-extra", "v"}}, may24);
    EXPECT_EQ(signatureOf(withExtra.at("Authorization")), signatureOf(trimmedExtra.at("Authorization")));

    const auto later = awsExample.authorizationHeaders(request, "UNSIGNED-PAYLOAD", {}, may24 + 1s);
    EXPECT_NE(later.at("Authorization"), plain.at("Authorization"));
    EXPECT_EQ(later.at("host"), plain.at("host"));
    const auto beforeMidnight = awsExample.authorizationHeaders(request, "UNSIGNED-PAYLOAD", {}, may24 - 1s);
    EXPECT_NE(beforeMidnight.at("Authorization").find("/20130523/us-east-1/"), std::string::npos);
    EXPECT_EQ(awsExample.authorizationHeaders(request, "UNSIGNED-PAYLOAD", {}, may24), plain);
}
