#include "Support/JsonEncoding.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <type_traits>
#include <string>
#include <string_view>

// Found by ADL (jsonenc is an associated namespace of these types), so a failing
// comparison prints the value or the error instead of raw bytes.
namespace jsonenc {

template <class T>
void PrintTo(const std::expected<T, JsonError>& result, std::ostream* os)
{
    if (!result) {
        *os << "error " << result.error();
    } else if constexpr (std::is_same_v<T, Timestamp>) {
        *os << "unix ms " << unixMilliseconds(*result);
    } else {
        *os << ::testing::PrintToString(*result);
    }
}

inline void PrintTo(const std::unexpected<JsonError>& error, std::ostream* os)
{
    *os << "error " << error.error();
}

}  // namespace jsonenc

using jsonenc::JsonError;
using jsonenc::Timestamp;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

Timestamp unixMs(std::int64_t count)
{
    return Timestamp{std::chrono::milliseconds{count}};
}

// One instant in every form; the values were computed independently (Python's datetime).
struct DateCase {
    const char* name;
    std::int64_t unixMilliseconds;
    double referenceSeconds;
    const char* iso;  // no fraction: floored to the second
    const char* isoMilliseconds;
    const char* database;
};

const DateCase dateCases[] = {
    {"epoch", 0, -978307200.0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z", "1970-01-01 00:00:00.000"},
    {"reference date", 978307200000, 0.0, "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.000Z",
     "2001-01-01 00:00:00.000"},
    {"one millisecond before 1970", -1, -978307200.001, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z",
     "1969-12-31 23:59:59.999"},
    {"before 1970 with milliseconds", -14182939877, -992490139.877, "1969-07-20T20:17:40Z",
     "1969-07-20T20:17:40.123Z", "1969-07-20 20:17:40.123"},
    {"leap day before 2001", 951827696789, -26479503.211, "2000-02-29T12:34:56Z", "2000-02-29T12:34:56.789Z",
     "2000-02-29 12:34:56.789"},
    {"one millisecond after a second", 1700000000001, 721692800.001, "2023-11-14T22:13:20Z",
     "2023-11-14T22:13:20.001Z", "2023-11-14 22:13:20.001"},
    {"far future, last instant of 9999", 253402300799999, 252423993599.999, "9999-12-31T23:59:59Z",
     "9999-12-31T23:59:59.999Z", "9999-12-31 23:59:59.999"},
    {"first instant of year 0000", -62167219200000, -63145526400.0, "0000-01-01T00:00:00Z",
     "0000-01-01T00:00:00.000Z", "0000-01-01 00:00:00.000"},
};

}  // namespace

// --- Dates ---------------------------------------------------------------------------------------

TEST(JsonEncodingDates, EveryFormWritesTheExpectedText)
{
    for (const DateCase& c : dateCases) {
        SCOPED_TRACE(c.name);
        const Timestamp time = unixMs(c.unixMilliseconds);
        EXPECT_EQ(jsonenc::unixMilliseconds(time), c.unixMilliseconds);
        EXPECT_EQ(jsonenc::referenceDateSeconds(time), c.referenceSeconds);  // exact, not near
        EXPECT_EQ(jsonenc::formatIso8601(time), c.iso);
        EXPECT_EQ(jsonenc::formatIso8601(time, jsonenc::FractionalSeconds::milliseconds), c.isoMilliseconds);
        EXPECT_EQ(jsonenc::formatDatabaseDate(time), c.database);
    }
}

TEST(JsonEncodingDates, EveryFormReadsBackToTheSameMillisecond)
{
    for (const DateCase& c : dateCases) {
        SCOPED_TRACE(c.name);
        const Timestamp time = unixMs(c.unixMilliseconds);
        EXPECT_EQ(jsonenc::timestampFromUnixMilliseconds(c.unixMilliseconds), time);
        EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(c.referenceSeconds), time);
        EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(jsonenc::referenceDateSeconds(time)), time);
        EXPECT_EQ(jsonenc::parseIso8601(c.isoMilliseconds), time);
        EXPECT_EQ(jsonenc::parseIso8601(c.iso), std::chrono::floor<std::chrono::seconds>(time));
        EXPECT_EQ(jsonenc::parseDatabaseDate(c.database), time);
    }
}

TEST(JsonEncodingDates, ReferenceDateSecondsRoundToTheNearestMillisecond)
{
    struct Case { double seconds; std::int64_t unixMilliseconds; };
    const Case cases[] = {
        {0.0004, 978307200000},
        {0.0006, 978307200001},
        {-0.0004, 978307200000},
        {-0.0006, 978307199999},
        {1.5, 978307201500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(c.seconds), unixMs(c.unixMilliseconds));
    }
}

TEST(JsonEncodingDates, Iso8601AcceptsOffsetsAndFractionsOfOtherLengths)
{
    const Timestamp expected = unixMs(1700000000001);  // 2023-11-14T22:13:20.001Z
    struct Case { const char* text; Timestamp time; };
    const Case cases[] = {
        {"2023-11-15T00:13:20.001+02:00", expected},
        {"2023-11-14T20:13:20.001-02:00", expected},
        {"2023-11-14T22:13:20.001-00:00", expected},
        {"2023-11-14T17:43:20.001-04:30", expected},
        {"2023-11-15T00:13:20+02:00", expected - 1ms},
        {"2023-11-14T22:13:20.5Z", expected + 499ms},
        {"2023-11-14T22:13:20.001999999Z", expected},  // truncated, not rounded
        {"2023-11-14T22:13:20.000001Z", expected - 1ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jsonenc::parseIso8601(c.text), c.time);
    }
}

TEST(JsonEncodingDates, DatabaseTextAlsoReadsSqliteCurrentTimestamp)
{
    EXPECT_EQ(jsonenc::parseDatabaseDate("2023-11-14 22:13:20"), unixMs(1700000000000));
    EXPECT_EQ(jsonenc::parseDatabaseDate("2023-11-14 22:13:20.5"), unixMs(1700000000500));
}

TEST(JsonEncodingDates, MalformedIso8601IsRefused)
{
    const char* const cases[] = {
        "",
        "2023-11-14",
        "2023-11-14T22:13:20",           // no zone
        "2023-11-14 22:13:20Z",          // database separator
        "2023-11-14t22:13:20z",          // lower-case designators
        "20231114T221320Z",              // basic format
        "2023-1-14T22:13:20Z",
        "+2023-11-14T22:13:20Z",
        " 2023-11-14T22:13:20Z",
        "2023-11-14T22:13:20Z ",
        "2023-11-14T22:13:20ZZ",
        "2023-13-01T00:00:00Z",
        "2023-00-01T00:00:00Z",
        "2023-02-29T00:00:00Z",          // not a leap year
        "2023-11-31T00:00:00Z",
        "2023-11-14T24:00:00Z",
        "2023-11-14T22:60:00Z",
        "2023-11-14T22:13:60Z",          // leap seconds are not written by anyone we read
        "2023-11-14T22:13:20.Z",
        "2023-11-14T22:13:20.1234567890Z",
        "2023-11-14T22:13:20+2:00",
        "2023-11-14T22:13:20+0200",
        "2023-11-14T22:13:20+02",
        "2023-11-14T22:13:20+24:00",
        "2023-11-14T22:13:20+02:60",
        "2023-11-14T-2:13:20Z",
        "2023-11-14T22:1a:20Z",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const auto result = jsonenc::parseIso8601(text);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, JsonError::Kind::malformedDate);
    }
}

TEST(JsonEncodingDates, MalformedDatabaseTextIsRefused)
{
    const char* const cases[] = {
        "",
        "2023-11-14",
        "2023-11-14 22:13",
        "2023-11-14T22:13:20.000",
        "2023-11-14 22:13:20.000Z",
        "2023-11-14 22:13:20.000+02:00",
        "2023-11-14 22:13:20.",
        "2023-11-14  22:13:20",
        "2023-02-30 00:00:00.000",
        "2023-11-14 22:13:20.000 ",
        "1700000000000",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const auto result = jsonenc::parseDatabaseDate(text);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, JsonError::Kind::malformedDate);
    }
}

TEST(JsonEncodingDates, InstantsOutsideYears0000To9999AreRefusedOnBothSides)
{
    const Timestamp earliest = unixMs(-62167219200000);
    const Timestamp latest = unixMs(253402300799999);
    const auto outOfRange = std::unexpected(JsonError{JsonError::Kind::dateOutOfRange});

    EXPECT_EQ(jsonenc::timestampFromUnixMilliseconds(-62167219200000), earliest);
    EXPECT_EQ(jsonenc::timestampFromUnixMilliseconds(-62167219200001), outOfRange);
    EXPECT_EQ(jsonenc::timestampFromUnixMilliseconds(253402300799999), latest);
    EXPECT_EQ(jsonenc::timestampFromUnixMilliseconds(253402300800000), outOfRange);
    EXPECT_EQ(jsonenc::timestampFromUnixMilliseconds(std::numeric_limits<std::int64_t>::min()), outOfRange);

    EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(252423993599.999), latest);
    EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(252423993600.0), outOfRange);
    EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(-63145526400.0), earliest);
    EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(-63145526400.001), outOfRange);
    EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(infinity), outOfRange);
    EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(-infinity), outOfRange);
    EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(notANumber), outOfRange);
    EXPECT_EQ(jsonenc::timestampFromReferenceDateSeconds(1e300), outOfRange);

    EXPECT_EQ(jsonenc::formatIso8601(latest + 1ms), outOfRange);
    EXPECT_EQ(jsonenc::formatIso8601(earliest - 1ms, jsonenc::FractionalSeconds::milliseconds), outOfRange);
    EXPECT_EQ(jsonenc::formatDatabaseDate(earliest - 1ms), outOfRange);

    // An offset can carry a four-digit local time past either end.
    EXPECT_EQ(jsonenc::parseIso8601("0000-01-01T00:30:00+01:00"), outOfRange);
    EXPECT_EQ(jsonenc::parseIso8601("9999-12-31T23:30:00-01:00"), outOfRange);
}

// --- Non-finite floats ---------------------------------------------------------------------------

TEST(JsonEncodingNonFinite, CanonicalDumpRefusesNonFiniteNumbersAnywhere)
{
    struct Case { const char* name; json document; };
    const Case cases[] = {
        {"top-level NaN", json(notANumber)},
        {"top-level infinity", json(infinity)},
        {"negative infinity in an array", json::array({1, -infinity})},
        {"NaN deep inside", json{{"a", json::array({json{{"b", json{{"c", notANumber}}}}})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonenc::dumpCanonical(c.document),
                  std::unexpected(JsonError{JsonError::Kind::refusedNonFiniteNumber}));
    }
}

TEST(JsonEncodingNonFinite, EncodeWritesStringsOnlyWhenAsked)
{
    using jsonenc::NonFiniteFloats;
    const auto refused = std::unexpected(JsonError{JsonError::Kind::refusedNonFiniteNumber});
    struct Case { double value; NonFiniteFloats policy; std::expected<json, JsonError> encoded; };
    const Case cases[] = {
        {1.5, NonFiniteFloats::refuse, json(1.5)},
        {1.5, NonFiniteFloats::asStrings, json(1.5)},
        {-0.0, NonFiniteFloats::refuse, json(-0.0)},
        {infinity, NonFiniteFloats::asStrings, json("Infinity")},
        {-infinity, NonFiniteFloats::asStrings, json("-Infinity")},
        {notANumber, NonFiniteFloats::asStrings, json("NaN")},
        {-notANumber, NonFiniteFloats::asStrings, json("NaN")},
        {infinity, NonFiniteFloats::refuse, refused},
        {-infinity, NonFiniteFloats::refuse, refused},
        {notANumber, NonFiniteFloats::refuse, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(jsonenc::encodeDouble(c.value, c.policy), c.encoded);
    }
}

TEST(JsonEncodingNonFinite, DecodeAcceptsTheStringsOnlyWhenAsked)
{
    using jsonenc::NonFiniteFloats;
    using Kind = JsonError::Kind;
    struct Case {
        const char* name;
        json value;
        NonFiniteFloats policy;
        std::optional<double> decoded;  // nullopt: NaN expected
        std::optional<Kind> error;
    };
    const Case cases[] = {
        {"float", json(2.5), NonFiniteFloats::refuse, 2.5, {}},
        {"integer", json(-3), NonFiniteFloats::refuse, -3.0, {}},
        {"unsigned", json(7u), NonFiniteFloats::asStrings, 7.0, {}},
        {"Infinity", json("Infinity"), NonFiniteFloats::asStrings, infinity, {}},
        {"-Infinity", json("-Infinity"), NonFiniteFloats::asStrings, -infinity, {}},
        {"NaN", json("NaN"), NonFiniteFloats::asStrings, std::nullopt, {}},
        {"Infinity refused", json("Infinity"), NonFiniteFloats::refuse, {}, Kind::refusedNonFiniteNumber},
        {"-Infinity refused", json("-Infinity"), NonFiniteFloats::refuse, {}, Kind::refusedNonFiniteNumber},
        {"NaN refused", json("NaN"), NonFiniteFloats::refuse, {}, Kind::refusedNonFiniteNumber},
        {"other spelling", json("inf"), NonFiniteFloats::asStrings, {}, Kind::wrongType},
        {"other case", json("nan"), NonFiniteFloats::asStrings, {}, Kind::wrongType},
        {"number as text", json("1.5"), NonFiniteFloats::asStrings, {}, Kind::wrongType},
        {"null", json(nullptr), NonFiniteFloats::asStrings, {}, Kind::wrongType},
        {"bool", json(true), NonFiniteFloats::refuse, {}, Kind::wrongType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = jsonenc::decodeDouble(c.value, c.policy);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, *c.error);
        } else if (c.decoded) {
            EXPECT_EQ(result, *c.decoded);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_TRUE(std::isnan(*result));
        }
    }
}

TEST(JsonEncodingNonFinite, StringsRoundTripThroughTheirJsonForm)
{
    using jsonenc::NonFiniteFloats;
    for (const double value : {infinity, -infinity, 0.1, -1e300}) {
        SCOPED_TRACE(value);
        const auto encoded = jsonenc::encodeDouble(value, NonFiniteFloats::asStrings);
        ASSERT_TRUE(encoded.has_value()) << encoded.error();
        const auto text = jsonenc::dumpCanonical(*encoded);
        ASSERT_TRUE(text.has_value()) << text.error();
        const auto read = jsonenc::parse(*text);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(jsonenc::decodeDouble(*read, NonFiniteFloats::asStrings), value);
    }
}

// --- Documents -----------------------------------------------------------------------------------

TEST(JsonEncodingDocuments, CanonicalDumpIsCompactWithSortedKeys)
{
    const json document = {
        {"b", 1},
        {"a", json::array({1, 2.5, "x", nullptr})},
        {"c", {{"z", true}, {"y", -0.125}, {"Y", "upper sorts first"}}},
    };
    EXPECT_EQ(jsonenc::dumpCanonical(document),
              R"({"a":[1,2.5,"x",null],"b":1,"c":{"Y":"upper sorts first","y":-0.125,"z":true}})");
}

TEST(JsonEncodingDocuments, CanonicalDumpWritesUtf8AsIsAndRefusesIllFormedUtf8)
{
    EXPECT_EQ(jsonenc::dumpCanonical(json{{"name", "Zoë 会议"}}), "{\"name\":\"Zoë 会议\"}");
    EXPECT_EQ(jsonenc::dumpCanonical(json("line\nbreak\x01")), R"("line\nbreak\u0001")");

    const auto invalidUtf8 = std::unexpected(JsonError{JsonError::Kind::invalidUtf8});
    EXPECT_EQ(jsonenc::dumpCanonical(json("bad \xff byte")), invalidUtf8);
    EXPECT_EQ(jsonenc::dumpCanonical(json{{"k\xc3", 1}}), invalidUtf8);  // truncated sequence in a key
    EXPECT_EQ(jsonenc::dumpCanonical(json::array({"ok", json{{"deep", "\xed\xa0\x80"}}})), invalidUtf8);  // surrogate
}

TEST(JsonEncodingDocuments, ParseReadsEscapedSolidus)
{
    EXPECT_EQ(jsonenc::parse(R"("a\/b")"), json("a/b"));
    EXPECT_EQ(jsonenc::parse(R"({"url":"https:\/\/example.com\/x"})"), json({{"url", "https://example.com/x"}}));
}

TEST(JsonEncodingDocuments, ParseRoundTripsCanonicalText)
{
    const std::string text = R"({"a":[1,-2,3.25,"\u00e9"],"b":{"c":null,"d":false}})";
    const auto document = jsonenc::parse(text);
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_EQ(jsonenc::dumpCanonical(*document), R"({"a":[1,-2,3.25,"é"],"b":{"c":null,"d":false}})");
}

TEST(JsonEncodingDocuments, MalformedTextIsRefusedWithoutThrowing)
{
    using Kind = JsonError::Kind;
    struct Case { std::string_view text; Kind kind; };
    const Case cases[] = {
        {"", Kind::malformedJson},
        {"{", Kind::malformedJson},
        {"[1,]", Kind::malformedJson},
        {"{'a':1}", Kind::malformedJson},
        {"tru", Kind::malformedJson},
        {"1 2", Kind::malformedJson},
        {"// comment\n1", Kind::malformedJson},
        {"NaN", Kind::malformedJson},
        {"Infinity", Kind::malformedJson},
        {"\"a\\qb\"", Kind::malformedJson},
        {"\"bad \xff byte\"", Kind::malformedJson},
        {std::string_view("[1,\0 2]", 7), Kind::malformedJson},
        {"1e400", Kind::numberOutOfRange},
        {"[-1e400]", Kind::numberOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = jsonenc::parse(c.text);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
    }
}

// Found by fuzzing: a 200 KB file of nested arrays overflowed the stack of whoever read it.
TEST(JsonEncodingDocuments, NestingDeeperThanTheLimitIsRefusedAtParseTime)
{
    const auto arrays = [](int depth) { return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']'); };
    const auto objects = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += R"({"a":)";
        return text + "1" + std::string(std::size_t(depth), '}');
    };
    const int limit = jsonenc::maxNestingDepth;
    using Kind = JsonError::Kind;
    struct Case { std::string label; std::string text; std::optional<Kind> refused; };
    const Case cases[] = {
        {"arrays at the limit", arrays(limit), std::nullopt},
        {"arrays one past it", arrays(limit + 1), Kind::nestedTooDeep},
        {"objects at the limit", objects(limit), std::nullopt},
        {"objects one past it", objects(limit + 1), Kind::nestedTooDeep},
        {"deep in a later member", R"({"a":1,"b":)" + arrays(limit) + "}", Kind::nestedTooDeep},
        {"100,000 deep", arrays(100'000), Kind::nestedTooDeep},
        {"deep and unclosed", std::string(100'000, '['), Kind::malformedJson},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = jsonenc::parse(c.text);
        ASSERT_EQ(result.has_value(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(result.error().kind, *c.refused);
        }
    }
}

TEST(JsonEncodingDocuments, MalformedJsonReportsWhereParsingStopped)
{
    const auto result = jsonenc::parse(R"({"a":1,})");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, JsonError::Kind::malformedJson);
    EXPECT_EQ(result.error().byteOffset, 8u);
}

// --- UUIDs ---------------------------------------------------------------------------------------

TEST(JsonEncodingUuids, FormatIsUpperCaseCanonical)
{
    const QUuid uuid(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
    EXPECT_EQ(jsonenc::formatUuid(uuid), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    EXPECT_EQ(jsonenc::formatUuid(QUuid()), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(jsonenc::formatUuid(QUuid(QStringLiteral("ffffffff-ffff-ffff-ffff-ffffffffffff"))),
              "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
}

TEST(JsonEncodingUuids, ParseAcceptsEitherCaseAndFormatsUpperCase)
{
    const QUuid expected(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
    for (const char* text : {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
                             "6Ba7B810-9dAD-11d1-80B4-00c04Fd430C8"}) {
        SCOPED_TRACE(text);
        const auto parsed = jsonenc::parseUuid(text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_TRUE(*parsed == expected);
        EXPECT_EQ(jsonenc::formatUuid(*parsed), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    }
}

TEST(JsonEncodingUuids, RandomUuidsRoundTrip)
{
    for (int i = 0; i < 100; ++i) {
        const QUuid uuid = QUuid::createUuid();
        const std::string text = jsonenc::formatUuid(uuid);
        SCOPED_TRACE(text);
        EXPECT_EQ(QString::fromStdString(text), uuid.toString(QUuid::WithoutBraces).toUpper());
        const auto parsed = jsonenc::parseUuid(text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_TRUE(*parsed == uuid);
    }
}

TEST(JsonEncodingUuids, MalformedTextIsRefused)
{
    const char* const cases[] = {
        "",
        "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
        "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
        "6ba7b810-9dad-11d1-80b4-00c04fd430c",     // 35 characters
        "6ba7b810-9dad-11d1-80b4-00c04fd430c8a",   // 37 characters
        "6ba7b8109dad11d180b400c04fd430c8",        // no dashes
        "6ba7b81-09dad-11d1-80b4-00c04fd430c8",    // dash one place early
        "6ba7b810-9dad-11d1-80b4_00c04fd430c8",
        "6ba7b810-9dad-11d1-80b4-00c04fd430cg",    // not hex
        " 6ba7b810-9dad-11d1-80b4-00c04fd430c",
        "6ba7b810-9dad-11d1-80b4-00c04fd430c ",
        "+ba7b810-9dad-11d1-80b4-00c04fd430c8",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(jsonenc::parseUuid(text), std::unexpected(JsonError{JsonError::Kind::malformedUuid}));
    }
}

// --- Errors --------------------------------------------------------------------------------------

TEST(JsonEncodingErrors, EveryKindHasASentenceAndAName)
{
    using Kind = JsonError::Kind;
    for (const Kind kind : {Kind::malformedJson, Kind::numberOutOfRange, Kind::invalidUtf8,
                            Kind::refusedNonFiniteNumber, Kind::wrongType, Kind::malformedDate,
                            Kind::dateOutOfRange, Kind::malformedUuid, Kind::nestedTooDeep}) {
        const std::string_view name = jsonenc::toString(kind);
        SCOPED_TRACE(name);
        EXPECT_NE(name, "unknown");
        const std::string message = JsonError{kind}.userMessage();
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.back(), '.');
    }
}
