#include "Capture/CaptureEvidence.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Source = CaptureEvidence::Source;
using Kind = CaptureEvidence::FailureKind;
using Failure = CaptureEvidence::Failure;

Failure failure(Source source, Kind kind, std::optional<double> from = std::nullopt, std::optional<double> until = std::nullopt)
{
    return Failure{source, kind, from, until};
}

CaptureEvidence evidence(CaptureEvidence::SourceSet retained, std::vector<Failure> failures)
{
    CaptureEvidence e;
    e.expected = {Source::app, Source::mic};
    e.retained = std::move(retained);
    e.failures = std::move(failures);
    return e;
}

TEST(CaptureEvidence, StorageFailuresOfKeptTracksAreResolved)
{
    struct Case {
        const char* name;
        CaptureEvidence::SourceSet retained;
        Failure failure;
        bool unresolved;
    };
    const Case cases[] = {
        {"ingest of a kept track", {Source::app}, failure(Source::app, Kind::ingest), false},
        {"ingest of a lost track", {}, failure(Source::app, Kind::ingest), true},
        {"conversion of a kept track", {Source::mic}, failure(Source::mic, Kind::conversion), false},
        {"conversion of a lost track", {Source::app}, failure(Source::mic, Kind::conversion), true},
        {"a capture-time loss stays even when kept", {Source::app}, failure(Source::app, Kind::write, 1.0, 2.0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto unresolved = evidence(c.retained, {c.failure}).unresolvedFailures();
        EXPECT_EQ(unresolved.size(), c.unresolved ? 1u : 0u);
    }
}

TEST(CaptureEvidence, PreservingHistoryMergesOlderIntoNewer)
{
    CaptureEvidence newer;
    newer.version = 2;
    newer.expected = {Source::app};
    EXPECT_EQ(newer.preservingHistory(std::nullopt), newer);

    const QUuid olderID = QUuid::createUuid();
    const QUuid newerID = QUuid::createUuid();
    CaptureEvidence older;
    older.version = 1;
    older.expected = {Source::mic};
    older.retained = {Source::mic};
    older.sessionID = olderID;
    older.mixSources = CaptureEvidence::SourceSet{Source::app};
    older.micDelaySeconds = 0.3;
    const Failure F = failure(Source::mic, Kind::interrupted);
    const Failure G = failure(Source::app, Kind::write, 1.5, 9.0);
    older.failures = {F, F, G};

    newer.failures = {G};
    newer.micDelaySeconds = 0.1;
    const CaptureEvidence merged = newer.preservingHistory(older);
    EXPECT_EQ(merged.version, 2);
    EXPECT_EQ(merged.expected, (CaptureEvidence::SourceSet{Source::app, Source::mic}));
    EXPECT_EQ(merged.failures, (std::vector<Failure>{G, F}));
    EXPECT_EQ(merged.micDelaySeconds, 0.3);  // the older measurement wins
    EXPECT_EQ(merged.sessionID, olderID);
    EXPECT_EQ(merged.mixSources, (CaptureEvidence::SourceSet{Source::app}));
    EXPECT_EQ(merged.retained, (CaptureEvidence::SourceSet{Source::mic}));

    CaptureEvidence withOwn = newer;
    withOwn.sessionID = newerID;
    withOwn.mixSources = CaptureEvidence::SourceSet{Source::mic};
    older.micDelaySeconds.reset();
    const CaptureEvidence newerWins = withOwn.preservingHistory(older);
    EXPECT_EQ(newerWins.sessionID, newerID);
    EXPECT_EQ(newerWins.mixSources, (CaptureEvidence::SourceSet{Source::mic}));
    EXPECT_EQ(newerWins.micDelaySeconds, 0.1);
}

TEST(CaptureEvidence, ATrackLostWhileStoringIsNotBroughtBackByOlderEvidence)
{
    CaptureEvidence older;
    older.retained = {Source::mic};
    struct Case {
        Kind kind;
        bool micRetained;
    };
    for (const Case c : {Case{Kind::ingest, false}, Case{Kind::conversion, false}, Case{Kind::write, true}}) {
        SCOPED_TRACE(toString(c.kind));
        CaptureEvidence newer;
        newer.failures = {failure(Source::mic, c.kind)};
        EXPECT_EQ(newer.preservingHistory(older).retained.contains(Source::mic), c.micRetained);
    }
}

TEST(CaptureEvidenceCodec, RoundTripsAndWritesOnlyWhatIsThere)
{
    CaptureEvidence full;
    full.expected = {Source::app, Source::mic};
    full.mixSources = CaptureEvidence::SourceSet{Source::app, Source::mic};
    full.sessionID = QUuid::fromString(QStringLiteral("6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b"));
    full.retained = {Source::app};
    full.failures = {failure(Source::mic, Kind::pathLost), failure(Source::app, Kind::write, 0.25, 12.5),
                     failure(Source::mic, Kind::invalidAudio)};
    full.micDelaySeconds = -0.0421;

    CaptureEvidence bare;
    bare.expected = {Source::app};
    bare.failures = {failure(Source::app, Kind::interrupted)};

    for (const auto& e : {full, bare}) {
        const auto text = CaptureEvidenceCodec::encode(e);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find_first_of(" \n"), std::string::npos);  // compact
        EXPECT_EQ(CaptureEvidenceCodec::decode(text), e) << *text;
    }

    const auto document = nlohmann::json::parse(*CaptureEvidenceCodec::encode(full));
    EXPECT_EQ(document["sessionID"], "6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B");
    EXPECT_EQ(document["failures"][0]["kind"], "path_lost");
    EXPECT_EQ(document["failures"][2]["kind"], "invalid_audio");

    const auto sparse = nlohmann::json::parse(*CaptureEvidenceCodec::encode(bare));
    for (const char* key : {"mixSources", "sessionID", "micDelaySeconds"}) EXPECT_FALSE(sparse.contains(key)) << key;
    EXPECT_FALSE(sparse["failures"][0].contains("fromSeconds"));
    EXPECT_FALSE(sparse["failures"][0].contains("untilSeconds"));
}

TEST(CaptureEvidenceCodec, EncodingANonFiniteNumberGivesNothing)
{
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        CaptureEvidence delay;
        delay.micDelaySeconds = bad;
        EXPECT_FALSE(CaptureEvidenceCodec::encode(delay));
        CaptureEvidence span;
        span.failures = {failure(Source::app, Kind::write, 0.0, bad)};
        EXPECT_FALSE(CaptureEvidenceCodec::encode(span));
    }
    EXPECT_FALSE(CaptureEvidenceCodec::encode(std::nullopt));
}

TEST(CaptureEvidenceCodec, DecodingAcceptsVersionsOneAndTwoAndNothingMalformed)
{
    const std::string base = R"("expected":["app","app","mic"],"retained":[],"failures":[])";
    struct Case {
        const char* name;
        std::optional<std::string> text;
        bool decodes;
    };
    const Case cases[] = {
        {"version 1", "{\"version\":1," + base + "}", true},
        {"version 2", "{\"version\":2," + base + "}", true},
        {"version 3", "{\"version\":3," + base + "}", false},
        {"version 0", "{\"version\":0," + base + "}", false},
        {"no text", std::nullopt, false},
        {"empty text", "", false},
        {"not JSON", "evidence", false},
        {"missing failures", R"({"version":2,"expected":[],"retained":[]})", false},
        {"a version that is text", R"({"version":"2","expected":[],"retained":[],"failures":[]})", false},
        {"an unknown source", R"({"version":2,"expected":["speaker"],"retained":[],"failures":[]})", false},
        {"an unknown failure kind",
         R"({"version":2,"expected":[],"retained":[],"failures":[{"source":"app","kind":"pathLost"}]})", false},
        {"a failure without a kind", R"({"version":2,"expected":[],"retained":[],"failures":[{"source":"app"}]})", false},
        {"unknown keys and an escaped slash",
         R"({"version":2,"expected":[],"retained":[],"failures":[],"note":"a\/b"})", true},
        {"an unknown key nested 100,000 deep",  // overflowed the stack before nesting was limited
         R"({"version":2,"expected":[],"retained":[],"failures":[],"note":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureEvidenceCodec::decode(c.text).has_value(), c.decodes);
    }
    const auto one = CaptureEvidenceCodec::decode("{\"version\":1," + base + "}");
    EXPECT_EQ(one->version, 1);  // read as written, not migrated
    EXPECT_EQ(one->expected, (CaptureEvidence::SourceSet{Source::app, Source::mic}));
}

TEST(CaptureEvidence, EqualEvidenceHashesEqual)
{
    CaptureEvidence a;
    a.expected = {Source::app, Source::mic};
    a.failures = {failure(Source::app, Kind::write, 0.0, 1.0)};
    CaptureEvidence b = a;
    b.failures[0].fromSeconds = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.micDelaySeconds = 0.0;
    EXPECT_NE(a, b);
}

}  // namespace
