// Reading and validating the model manifest, and the document the application ships.
#include "Inference/ModelManifest.h"

#include "ManifestFixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fixture = manifest_fixture;

namespace {

std::expected<ModelManifest::Document, ModelManifest::Error> loaded(const json& document)
{
    return ModelManifest::load(document.dump());
}

}  // namespace

TEST(ModelManifest, FixtureAndEmptyDocumentAreValid)
{
    EXPECT_TRUE(loaded(fixture::document()));
    const json empty{{"schemaVersion", 1}, {"catalogID", " "}, {"reviewDate", "x"}, {"models", json::array()},
                     {"exclusions", json::array()}};
    EXPECT_TRUE(loaded(empty));
}

TEST(ModelManifest, FirstBrokenRuleIsReported)
{
    const std::string id = "llama.gemma4.e2b";
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string reason;
    };
    const Case cases[] = {
        {"schema 2", [](json& d) { d["schemaVersion"] = 2; }, "unsupported schemaVersion 2"},
        {"empty catalogID", [](json& d) { d["catalogID"] = ""; }, "catalogID and reviewDate must not be empty"},
        {"empty reviewDate", [](json& d) { d["reviewDate"] = ""; }, "catalogID and reviewDate must not be empty"},
        {"duplicate stableID before metadata",
         [](json& d) {
             d["models"][1]["stableID"] = d["models"][0]["stableID"];
             d["models"][0]["feature"] = "";
             d["models"][1]["feature"] = "";
         },
         "duplicate model stableID"},
        {"duplicate release", [](json& d) { d["models"][1]["modelReleaseID"] = d["models"][0]["modelReleaseID"]; },
         "duplicate modelReleaseID"},
        {"empty stableID", [](json& d) { d["models"][0]["stableID"] = ""; }, "model IDs must not be empty"},
        {"release is main", [](json& d) { d["models"][0]["modelReleaseID"] = "main"; }, "mutable path in " + id},
        {"release under tag", [](json& d) { d["models"][0]["modelReleaseID"] = "tag/v1"; }, "mutable path in " + id},
        {"release empty piece leads up", [](json& d) { d["models"][0]["modelReleaseID"] = "a/../b"; },
         "unsafe path in " + id},
        {"release absolute", [](json& d) { d["models"][0]["modelReleaseID"] = "/abs"; }, "unsafe path in " + id},
        {"release holds NUL", [](json& d) { d["models"][0]["modelReleaseID"] = std::string("a\0b", 3); },
         "unsafe path in " + id},
        {"release holds a line feed", [](json& d) { d["models"][0]["modelReleaseID"] = "a\nb"; },
         "unsafe path in " + id},
        {"empty gated evidence", [](json& d) { d["models"][0]["license"]["gatedTermsAcceptanceEvidence"] = ""; },
         "model " + id + " is missing required release metadata"},
        {"empty reviewer", [](json& d) { d["models"][0]["review"]["reviewer"] = ""; },
         "model " + id + " is missing required release metadata"},
        {"upper-case commit", [](json& d) { d["models"][0]["revision"] = std::string(40, 'A'); },
         id + " does not use a lowercase 40-character commit"},
        {"short commit", [](json& d) { d["models"][0]["revision"] = std::string(39, 'a'); },
         id + " does not use a lowercase 40-character commit"},
        {"long commit", [](json& d) { d["models"][0]["revision"] = std::string(41, 'a'); },
         id + " does not use a lowercase 40-character commit"},
        {"unreachable", [](json& d) { d["models"][0]["reachable"] = false; }, "reachable model " + id + " is not retained"},
        {"not retained", [](json& d) { d["models"][0]["status"] = "draft"; }, "reachable model " + id + " is not retained"},
        {"no artifacts", [](json& d) { d["models"][0]["artifacts"] = json::array(); }, "model " + id + " has no artifacts"},
        {"release decision", [](json& d) { d["models"][0]["review"]["releaseDecision"] = "pending"; },
         "model " + id + " has no retained release decision"},
        {"duplicate install path",
         [](json& d) { d["models"][0]["artifacts"].push_back(fixture::artifact("model.gguf")); },
         "duplicate artifact install path in " + id},
        {"artifact before duplicate is checked first",
         [](json& d) {
             d["models"][0]["artifacts"][0]["bytes"] = 0;
             d["models"][0]["artifacts"].push_back(fixture::artifact("model.gguf"));
         },
         "non-positive artifact size in " + id},
        {"empty repository before revision",
         [](json& d) {
             d["models"][0]["artifacts"][0]["repository"] = "";
             d["models"][0]["artifacts"][0]["revision"] = "bad";
         },
         "empty artifact repository in " + id},
        {"artifact commit", [](json& d) { d["models"][0]["artifacts"][0]["revision"] = std::string(40, 'F'); },
         id + "/model.gguf does not use a lowercase 40-character commit"},
        {"source path up", [](json& d) { d["models"][0]["artifacts"][0]["sourcePath"] = "../x"; }, "unsafe path in " + id},
        {"install path empty", [](json& d) { d["models"][0]["artifacts"][0]["installPath"] = ""; }, "unsafe path in " + id},
        {"negative size", [](json& d) { d["models"][0]["artifacts"][0]["bytes"] = -1; },
         "non-positive artifact size in " + id},
        {"short digest", [](json& d) { d["models"][0]["artifacts"][0]["sha256"] = std::string(63, 'a'); },
         "invalid artifact SHA-256 in " + id},
        {"upper-case digest", [](json& d) { d["models"][0]["artifacts"][0]["sha256"] = std::string(64, 'A'); },
         "invalid artifact SHA-256 in " + id},
        {"runtime path up", [](json& d) { d["models"][0]["runtime"]["path"] = "../x"; }, "unsafe path in " + id},
        {"duplicate exclusion", [](json& d) { d["exclusions"].push_back(d["exclusions"][0]); },
         "duplicate exclusion stableID"},
        {"overlap after models pass", [](json& d) { d["exclusions"][0]["stableID"] = d["models"][1]["stableID"]; },
         "model and exclusion stableIDs overlap"},
        {"overlap waits for models",
         [](json& d) {
             d["exclusions"][0]["stableID"] = d["models"][1]["stableID"];
             d["models"][1]["status"] = "draft";
         },
         "reachable model llama.embed.x is not retained"},
        {"reachable exclusion", [](json& d) { d["exclusions"][0]["reachable"] = true; },
         "exclusion excluded.one is reachable or incomplete"},
        {"exclusion status", [](json& d) { d["exclusions"][0]["status"] = "retained"; },
         "exclusion excluded.one is reachable or incomplete"},
        {"exclusion without reason", [](json& d) { d["exclusions"][0]["reason"] = ""; },
         "exclusion excluded.one is reachable or incomplete"},
    };
    for (const auto& c : cases) {
        auto document = fixture::document();
        c.change(document);
        const auto result = loaded(document);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), (ModelManifest::Error{ModelManifest::Error::Kind::invalid, c.reason})) << c.name;
    }
    EXPECT_EQ((ModelManifest::Error{ModelManifest::Error::Kind::invalid, "unsupported schemaVersion 2"}.userMessage()),
              "Invalid third-party model manifest: unsupported schemaVersion 2");
}

TEST(ModelManifest, RelativePathsThatPass)
{
    for (const char* path : {"mainline/x", "a/main", "Main/x", "./x", "a//b", ".../x", "a/./b", "mastery"}) {
        EXPECT_EQ(ModelManifest::relativePathProblem(path, "m"), std::nullopt) << path;
    }
}

TEST(ModelManifest, OptionalRecordsMayBeAbsentAndUnknownKeysAreIgnored)
{
    auto document = fixture::document();
    document["models"][0].erase("display");
    document["models"][1]["runtime"] = {{"kind", "llama"}};
    document["models"][1]["display"] = nullptr;
    document["models"][0]["somethingNew"] = 42;
    document["extra"] = "ignored";
    const auto result = loaded(document);
    ASSERT_TRUE(result) << result.error().userMessage();
    EXPECT_FALSE(result->models[0].display);
    EXPECT_FALSE(result->models[1].runtime.path);
}

TEST(ModelManifest, DecodingFailuresComeBeforeValidation)
{
    struct Case {
        const char* name;
        std::function<void(json&)> change;
    };
    const Case cases[] = {
        {"missing converter", [](json& d) { d["models"][0].erase("converter"); }},
        {"null converter", [](json& d) { d["models"][0]["converter"] = nullptr; }},
        {"bytes as text", [](json& d) { d["models"][0]["artifacts"][0]["bytes"] = "100"; }},
        {"bytes fractional", [](json& d) { d["models"][0]["artifacts"][0]["bytes"] = 1.5; }},
        {"display without label", [](json& d) { d["models"][0]["display"].erase("label"); }},
        {"shipped as text", [](json& d) { d["models"][0]["shipped"] = "no"; }},
        {"exclusions missing", [](json& d) { d.erase("exclusions"); }},
    };
    for (const auto& c : cases) {
        auto document = fixture::document();
        document["schemaVersion"] = 2;  // would fail validation, were it reached
        c.change(document);
        const auto result = loaded(document);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, ModelManifest::Error::Kind::undecodable) << c.name;
    }
    EXPECT_EQ(ModelManifest::load("not json").error().kind, ModelManifest::Error::Kind::undecodable);
}

TEST(ModelManifest, ModelLookupIsExact)
{
    auto document = fixture::document();
    const auto manifest = ModelManifest::decode(document.dump());
    ASSERT_TRUE(manifest);
    ASSERT_TRUE(manifest->model("llama.embed.x"));
    EXPECT_EQ(manifest->model("llama.embed.x")->role, "embedding");
    EXPECT_EQ(manifest->model("LLAMA.EMBED.X"), nullptr);
    EXPECT_EQ(manifest->model("excluded.one"), nullptr);

    document["models"][1]["stableID"] = "llama.gemma4.e2b";
    document["models"][1]["role"] = "second";
    const auto twice = ModelManifest::decode(document.dump());
    EXPECT_EQ(twice->model("llama.gemma4.e2b")->role, "chat");
}

TEST(ModelManifest, ShippedDocumentValidatesAndExcludesWhatIsNotPinned)
{
    const auto& shipped = ModelManifest::shipped();
    ASSERT_TRUE(shipped) << shipped.error().userMessage();
    for (const char* id : {"brook.parakeet.ultra", "brook.offline.diarization", "brook.silero.vad.v6.2.1",
                           "llama.gemma4.e2b", "llama.gemma4.e4b"}) {
        const bool listed = shipped->model(id) != nullptr ||
                            std::ranges::any_of(shipped->exclusions, [&](const auto& e) { return e.stableID == id; });
        EXPECT_TRUE(listed) << id;
    }
    for (const auto& exclusion : shipped->exclusions) {
        EXPECT_EQ(exclusion.reason, "Release not pinned in this build.");
    }
}
