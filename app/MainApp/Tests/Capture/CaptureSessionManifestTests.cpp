#include "Capture/CaptureSessionManifest.h"

#include "CaptureTestSupport.h"
#include "TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using Source = CaptureEvidence::Source;
using Kind = CaptureEvidence::FailureKind;
using capturetest::writeText;

CaptureSessionManifest startManifest()
{
    CaptureSessionManifest manifest;
    manifest.sessionID = QUuid::createUuid();
    manifest.expected = {Source::app, Source::mic};
    manifest.recordingStem = "20250102_030405";
    return manifest;
}

TEST(CaptureSessionManifest, TheStartManifestHoldsOnlyTheRequiredKeysAndTheStem)
{
    TemporaryFolder folder;
    ASSERT_TRUE(startManifest().save(folder.path()));
    const auto document = nlohmann::json::parse(capturetest::contents(folder / "capture-facts.json"));
    std::set<std::string> keys;
    for (const auto& [key, value] : document.items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"version", "sessionID", "expected", "cleanStop", "appSampleRate", "appChannels",
                                           "recordingStem"}));
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(capturetest::mode(folder / "capture-facts.json"), 0600u);
    // Nothing but the target remains: the temporary file was moved into place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 1);
}

TEST(CaptureSessionManifest, RoundTripsEveryField)
{
    TemporaryFolder folder;
    CaptureSessionManifest manifest = startManifest();
    manifest.cleanStop = true;
    manifest.appWriter = CaptureSessionManifest::Writer{123456789012ULL, 10.5, 70.25, 55.0, "write", -5, false};
    manifest.micWriter = CaptureSessionManifest::Writer{44, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true};
    manifest.captureStartHostSeconds = 10.0;
    manifest.captureStopHostSeconds = 80.0;
    manifest.mixSources = CaptureEvidence::SourceSet{Source::mic};
    manifest.micDelaySeconds = 0.125;
    manifest.appSampleRate = 44100;
    manifest.appChannels = 2;
    manifest.rawAppFileName = "x_app16k_raw.tmp";
    ASSERT_TRUE(manifest.save(folder.path()));
    EXPECT_EQ(CaptureSessionManifest::load(folder.path()), manifest);
}

TEST(CaptureSessionManifest, ReadersIgnoreWhatIsNotAVersionOneManifest)
{
    TemporaryFolder folder;
    const std::string id = "\"sessionID\":\"6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B\"";
    const std::string rest = R"("expected":["app"],"cleanStop":false,"appSampleRate":16000,"appChannels":1)";
    struct Case {
        const char* name;
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {"version 1", "{\"version\":1," + id + "," + rest + "}", true},
        {"version 2", "{\"version\":2," + id + "," + rest + "}", false},
        {"no appSampleRate", "{\"version\":1," + id + R"(,"expected":["app"],"cleanStop":false,"appChannels":1})", false},
        {"an extra key", "{\"version\":1," + id + "," + rest + ",\"futureKey\":[1,2]}", true},
        {"a null optional", "{\"version\":1," + id + "," + rest + ",\"micDelaySeconds\":null}", true},
        {"a writer without pathLost", "{\"version\":1," + id + "," + rest + R"(,"appWriter":{"successfulBytes":4}})", false},
        {"a failure code beyond 32 bits",
         "{\"version\":1," + id + "," + rest + R"(,"appWriter":{"successfulBytes":4,"pathLost":false,"failureCode":4294967296}})",
         false},
        {"not JSON", "{", false},
        {"an extra key nested 100,000 deep",  // overflowed the stack before nesting was limited
         "{\"version\":1," + id + "," + rest + ",\"futureKey\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(folder / "capture-facts.json", c.text);
        EXPECT_EQ(CaptureSessionManifest::load(folder.path()).has_value(), c.read);
    }
    std::filesystem::remove(folder / "capture-facts.json");
    EXPECT_FALSE(CaptureSessionManifest::load(folder.path()));
}

TEST(CaptureSessionManifest, AFailedSaveLeavesThePreviousFileIntact)
{
    TemporaryFolder folder;
    const CaptureSessionManifest first = startManifest();
    ASSERT_TRUE(first.save(folder.path()));

    CaptureSessionManifest unwritable = first;
    unwritable.micDelaySeconds = std::numeric_limits<double>::quiet_NaN();
    const auto refused = unwritable.save(folder.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CaptureFileError::Kind::encode);

    // A disk that takes no more than 16 bytes per file: the temporary file's write fails.
    CaptureSessionManifest later = first;
    later.cleanStop = true;
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const auto failed = later.save(folder.path());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, CaptureFileError::Kind::write);
    EXPECT_EQ(failed.error().systemError, EFBIG);

    const auto kept = CaptureSessionManifest::load(folder.path());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->sessionID, first.sessionID);
}

TEST(CaptureSessionManifest, RawFileNameAcceptsOnlyNonEmptyRegularFilesDirectlyInTheFolder)
{
    TemporaryFolder folder;
    std::filesystem::create_directory(folder / "sub");
    writeText(folder / "audio.tmp", "data");
    writeText(folder / "empty.tmp", "");
    writeText(folder / "sub" / "nested.tmp", "data");
    std::filesystem::create_symlink(folder / "audio.tmp", folder / "link.tmp");
    struct Case {
        std::filesystem::path file;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {folder / "audio.tmp", "audio.tmp"},
        {folder / "sub" / ".." / "audio.tmp", "audio.tmp"},  // the same folder once standardised
        {folder / "empty.tmp", std::nullopt},
        {folder / "sub" / "nested.tmp", std::nullopt},
        {folder / "link.tmp", std::nullopt},
        {folder / "missing.tmp", std::nullopt},
        {folder / "sub", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        EXPECT_EQ(CaptureSessionManifest::rawFileName(c.file, folder.path()), c.name);
    }
}

TEST(CaptureSessionManifest, RawAppURLPrefersTheRecordedNameAndDistrustsALostPath)
{
    TemporaryFolder folder;
    const std::string stem = "20250102_030405";
    writeText(folder / (stem + "_app16k_raw.tmp"), "audio");
    writeText(folder / "recovered.app.raw", "audio");
    writeText(folder / "empty.raw", "");
    std::filesystem::create_symlink(folder / "recovered.app.raw", folder / "link.raw");

    struct Case {
        const char* name;
        std::optional<std::string> rawAppFileName;
        bool pathLost;
        std::optional<std::string> legacyStem;
        std::optional<std::filesystem::path> url;
    };
    const Case cases[] = {
        {"recorded name", "recovered.app.raw", false, stem, folder / "recovered.app.raw"},
        {"recorded name with a slash", "../recovered.app.raw", false, stem, std::nullopt},
        {"recorded name of an empty file", "empty.raw", false, stem, std::nullopt},
        {"recorded name of a symbolic link", "link.raw", false, stem, std::nullopt},
        {"legacy name", std::nullopt, false, stem, folder / (stem + "_app16k_raw.tmp")},
        {"legacy name after the path was lost", std::nullopt, true, stem, std::nullopt},
        {"no stem", std::nullopt, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureSessionManifest manifest = startManifest();
        manifest.rawAppFileName = c.rawAppFileName;
        if (c.pathLost) manifest.appWriter = CaptureSessionManifest::Writer{0, {}, {}, {}, {}, {}, true};
        EXPECT_EQ(manifest.rawAppURL(folder.path(), c.legacyStem), c.url);
    }
}

TEST(CaptureSessionManifest, EvidenceTellsWhatTheFactsSayWasLost)
{
    using Writer = CaptureSessionManifest::Writer;
    using Failure = CaptureEvidence::Failure;
    const Writer fine{100, 1.0, 2.0, {}, {}, {}, false};
    const Writer codeOnly{100, 1.0, 2.0, {}, {}, 5, false};  // a code without an operation is no failure here
    const Writer lost{100, 1.0, 2.0, 3.0, "write", 5, true};
    const Writer writeFailed{100, 1.0, 2.0, 30.0, "write", 28, false};
    const Writer writeFailedAfterStop{100, 1.0, 2.0, 300.0, "write", 28, false};
    const Writer syncFailed{100, 1.0, 2.0, 30.0, "fsync", 5, false};

    struct Case {
        const char* name;
        std::optional<Writer> app;
        std::optional<Writer> mic;
        bool cleanStop;
        std::vector<Failure> failures;
    };
    const Case cases[] = {
        {"start-time manifest", std::nullopt, std::nullopt, false,
         {{Source::app, Kind::interrupted, {}, {}}, {Source::mic, Kind::interrupted, {}, {}}}},
        {"clean stop, healthy writers", fine, fine, true, {}},
        {"failure code alone", codeOnly, fine, true, {}},
        {"lost path", lost, fine, true, {{Source::app, Kind::pathLost, {}, {}}}},
        {"write failure inside the capture", writeFailed, fine, true, {{Source::app, Kind::write, 20.0, 90.0}}},
        {"write failure after the stop", writeFailedAfterStop, fine, true, {{Source::app, Kind::write, {}, {}}}},
        {"fsync failure", fine, syncFailed, true, {{Source::mic, Kind::write, {}, {}}}},
        {"interrupted after a write failure", writeFailed, std::nullopt, false,
         {{Source::app, Kind::write, 20.0, 90.0}, {Source::app, Kind::interrupted, {}, {}}, {Source::mic, Kind::interrupted, {}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureSessionManifest manifest = startManifest();
        manifest.appWriter = c.app;
        manifest.micWriter = c.mic;
        manifest.cleanStop = c.cleanStop;
        manifest.captureStartHostSeconds = 10.0;
        manifest.captureStopHostSeconds = 100.0;
        manifest.micDelaySeconds = 0.2;
        const CaptureEvidence e = manifest.evidence({Source::app});
        EXPECT_EQ(e.failures, c.failures);
        EXPECT_EQ(e.version, 2);
        EXPECT_EQ(e.sessionID, manifest.sessionID);
        EXPECT_EQ(e.micDelaySeconds, 0.2);
        EXPECT_EQ(e.retained, (CaptureEvidence::SourceSet{Source::app}));
    }
}

}  // namespace
