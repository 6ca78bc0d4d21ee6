// The shared JSON readers: documents, the date forms, UUID text and non-finite floats.
#include "FuzzSupport.h"

#include "Support/JsonEncoding.h"

fuzz::Seeds fuzz::seeds()
{
    return {
        {"document", std::string("D") + R"({"a":[1,-2,3.25,"\u00e9"],"b":{"c":null,"d":false},"u":"https:\/\/x"})"},
        {"document-bom", "D\xef\xbb\xbf[1e308,-0.0,\"NaN\"]"},
        {"iso", "I2024-02-29T23:59:59.123456789+05:30"},
        {"iso-z", "I0000-01-01T00:00:00Z"},
        {"database", "B2024-01-02 03:04:05.678"},
        {"database-plain", "B9999-12-31 23:59:59"},
        {"uuid", "U6f1d2c3b-4a59-4e6f-8a7b-9C0D1E2F3A4B"},
        {"double", "F\"-Infinity\""},
    };
}

// First byte picks the reader; each accepted value must survive its own written form.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string_view text = fuzz::text(data + 1, size - 1);
    switch (data[0]) {
    case 'D': {
        const auto document = jsonenc::parse(text);
        if (!document) return 0;
        const auto written = jsonenc::dumpCanonical(*document);
        if (!written) return 0;
        const auto again = jsonenc::parse(*written);
        if (!again || *again != *document) fuzz::fail("a canonical document does not read back the same");
        return 0;
    }
    case 'I': {
        const auto time = jsonenc::parseIso8601(text);
        if (!time) return 0;
        const auto written = jsonenc::formatIso8601(*time, jsonenc::FractionalSeconds::milliseconds);
        if (!written || jsonenc::parseIso8601(*written) != time) fuzz::fail("an ISO 8601 date does not round-trip");
        (void)jsonenc::referenceDateSeconds(*time);
        return 0;
    }
    case 'B': {
        const auto time = jsonenc::parseDatabaseDate(text);
        if (!time) return 0;
        const auto written = jsonenc::formatDatabaseDate(*time);
        if (!written || jsonenc::parseDatabaseDate(*written) != time) fuzz::fail("a database date does not round-trip");
        return 0;
    }
    case 'U': {
        const auto uuid = jsonenc::parseUuid(text);
        if (!uuid) return 0;
        if (jsonenc::parseUuid(jsonenc::formatUuid(*uuid)) != uuid) fuzz::fail("a UUID does not round-trip");
        return 0;
    }
    case 'F': {
        const auto document = jsonenc::parse(text);
        if (!document) return 0;
        const auto value = jsonenc::decodeDouble(*document, jsonenc::NonFiniteFloats::asStrings);
        if (!value) return 0;
        const auto encoded = jsonenc::encodeDouble(*value, jsonenc::NonFiniteFloats::asStrings);
        if (!encoded) fuzz::fail("a decoded double cannot be encoded");
        return 0;
    }
    default:
        return 0;
    }
}
