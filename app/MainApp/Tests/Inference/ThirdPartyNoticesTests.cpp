// Validating the bundled third-party notices document, and the document we ship.
#include "Inference/ThirdPartyNotices.h"
#include "Inference/ModelManifest.h"
#include "Inference/PublicModelDefaults.h"

#include <Vocalbrook/Shared/Download/PublicModelSets.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using nlohmann::json;

namespace {

json entry(const std::string& id)
{
    return {{"id", id},
            {"kind", "dependency"},
            {"displayName", "Library"},
            {"sourceURL", "https://example.org/lib"},
            {"licenseID", "MIT"},
            {"canonicalURL", "https://opensource.org/license/mit"},
            {"licenseText", "Permission is hereby granted"},
            {"copyright", "Someone"},
            {"attribution", "Someone"},
            {"modificationNote", "Unmodified."},
            {"conversionNote", ""},
            {"disclaimer", "No warranty."},
            {"sourceDescription", ""},
            {"feature", ""},
            {"role", ""},
            {"requiredNotice", "Keep this."},
            {"redistributionConditions", "Keep the notice."},
            {"acceptableUseRestrictions", ""},
            {"gatedTermsAcceptanceEvidence", "Not gated."},
            {"additionalNotices", json::array({{{"id", "n1"}, {"title", "Notice"}, {"text", "Text"}}})}};
}

json document()
{
    return {{"schemaVersion", 1},
            {"generatedFrom",
             {{"modelManifestPath", "m.json"},
              {"modelManifestSHA256", std::string(64, 'X')},  // only the length is checked here
              {"inventoryPath", "i.txt"},
              {"inventorySHA256", std::string(64, 'a')},
              {"packageResolvedPath", "lock.json"},
              {"packageResolvedSHA256", std::string(64, 'b')},
              {"sourceDigests", {{"copyright", std::string(64, 'c')}}}}},
            {"entries", json::array({entry("a"), entry("")})}};
}

}  // namespace

TEST(ThirdPartyNotices, FirstBrokenRule)
{
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"valid, empty id and optional revision null", [](json& d) { d["entries"][0]["revision"] = nullptr; },
         std::nullopt},
        {"schema 2", [](json& d) { d["schemaVersion"] = 2; }, "unsupported schemaVersion 2"},
        {"empty path", [](json& d) { d["generatedFrom"]["inventoryPath"] = ""; },
         "generated source paths must not be empty"},
        {"no source digests", [](json& d) { d["generatedFrom"]["sourceDigests"] = json::object(); },
         "generated source digests must be SHA-256 values"},
        {"upper-case source digest", [](json& d) { d["generatedFrom"]["sourceDigests"]["x"] = std::string(64, 'A'); },
         "generated source digests must be SHA-256 values"},
        {"short source digest", [](json& d) { d["generatedFrom"]["sourceDigests"]["x"] = std::string(63, 'a'); },
         "generated source digests must be SHA-256 values"},
        {"short manifest digest", [](json& d) { d["generatedFrom"]["modelManifestSHA256"] = "abc"; },
         "generated source digests must be SHA-256 values"},
        {"no entries", [](json& d) { d["entries"] = json::array(); }, "entries must not be empty"},
        {"duplicate before incomplete",
         [](json& d) {
             auto again = entry("a");
             again["copyright"] = "";
             d["entries"].push_back(again);
         },
         "duplicate entry a"},
        {"blank licence text", [](json& d) { d["entries"][0]["licenseText"] = "  \n\t "; }, "entry a is incomplete"},
        {"empty kind", [](json& d) { d["entries"][1]["kind"] = ""; }, "entry  is incomplete"},
        {"source without scheme", [](json& d) { d["entries"][0]["sourceURL"] = "example.org/lib"; },
         "entry a has an invalid URL"},
        {"any scheme", [](json& d) { d["entries"][0]["sourceURL"] = "git+ssh://example.org/lib"; }, std::nullopt},
        {"notice without title", [](json& d) { d["entries"][0]["additionalNotices"][0]["title"] = ""; },
         "additional notice n1 is incomplete"},
        {"notice with empty licence id", [](json& d) { d["entries"][0]["additionalNotices"][0]["licenseID"] = ""; },
         "additional notice n1 is missing its full license text"},
        {"notice licence id without text",
         [](json& d) { d["entries"][0]["additionalNotices"][0]["licenseID"] = "MIT"; },
         "additional notice n1 is missing its full license text"},
        {"notice licence text alone",
         [](json& d) { d["entries"][0]["additionalNotices"][0]["licenseText"] = "text"; }, std::nullopt},
        {"notice empty canonical URL",
         [](json& d) { d["entries"][0]["additionalNotices"][0]["canonicalURL"] = ""; },
         "additional notice n1 has an invalid URL"},
        {"notices share an id",
         [](json& d) { d["entries"][0]["additionalNotices"].push_back(d["entries"][0]["additionalNotices"][0]); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = document();
        c.change(d);
        const auto result = ThirdPartyNotices::load(d.dump());
        if (!c.reason) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().userMessage();
            continue;
        }
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), (ThirdPartyNotices::Error{ThirdPartyNotices::Error::Kind::invalid, *c.reason}))
            << c.name;
    }
}

TEST(ThirdPartyNotices, DecodingFailuresAreInvalid)
{
    auto d = document();
    d["entries"][0].erase("conversionNote");
    const auto result = ThirdPartyNotices::load(d.dump());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ThirdPartyNotices::Error::Kind::invalid);
    EXPECT_TRUE(result.error().userMessage().starts_with("Invalid bundled third-party notices: "));
    EXPECT_EQ((ThirdPartyNotices::Error{ThirdPartyNotices::Error::Kind::unreadable, "gone"}.userMessage()),
              "Couldn't read the bundled third-party notices: gone");
}

TEST(ThirdPartyNotices, BundledDocumentValidates)
{
    const auto& bundled = ThirdPartyNotices::bundled();
    ASSERT_TRUE(bundled) << bundled.error().userMessage();
    EXPECT_FALSE(bundled->entries.empty());
}

// Every model the application ships or downloads is listed with its licence; attribution
// licences need the attribution shown with them.
TEST(ThirdPartyNotices, EveryShippedAndDownloadedModelIsListedWithItsLicence)
{
    const auto& bundled = ThirdPartyNotices::bundled();
    ASSERT_TRUE(bundled) << bundled.error().userMessage();
    std::vector<const ThirdPartyNotices::Entry*> models;
    for (const auto& entry : bundled->entries) {
        if (entry.kind == "model") models.push_back(&entry);
    }
    const auto& manifest = ModelManifest::shipped();
    ASSERT_TRUE(manifest);
    for (const auto& model : manifest->models) {
        const auto listed = std::ranges::find(models, "model:" + model.stableID, &ThirdPartyNotices::Entry::id);
        ASSERT_NE(listed, models.end()) << model.stableID;
        EXPECT_EQ((*listed)->licenseID, model.license.identifier) << model.stableID;
    }
    for (const auto& entry : PublicModelDefaults::all()) {
        const auto set = vocalbrook::publicModelSet(entry.releaseRepo, entry.variant);
        ASSERT_TRUE(set) << entry.stableID;
        for (const auto& source : set->sources) {
            const auto listed = std::ranges::find_if(models, [&](const ThirdPartyNotices::Entry* notice) {
                return notice->attribution.find(source.repository) != std::string::npos;
            });
            ASSERT_NE(listed, models.end()) << source.repository;
            EXPECT_EQ((*listed)->licenseID, source.licence) << source.repository;
        }
    }
    for (const auto* model : models) {
        if (model->licenseID.starts_with("CC-BY")) {
            EXPECT_NE(model->attribution, model->displayName) << model->id << ": the attribution names authors and source";
            EXPECT_NE(model->licenseText.find("Attribution 4.0 International"), std::string::npos) << model->id;
        }
    }
}
