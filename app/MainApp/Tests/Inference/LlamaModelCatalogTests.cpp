// Deriving the runtime's chat and embedding entries from manifest models, and their labels.
#include "Inference/LlamaModelCatalog.h"

#include "ManifestFixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fixture = manifest_fixture;
using LlamaModelCatalog::Pooling;
using LlamaModelCatalog::Role;

namespace {

ModelManifest::Model decoded(const json& model)
{
    auto document = fixture::document();
    document["models"] = json::array({model});
    auto manifest = ModelManifest::decode(document.dump());
    EXPECT_TRUE(manifest) << manifest.error().userMessage();
    return manifest->models.at(0);
}

}  // namespace

TEST(LlamaModelCatalog, EntryTakesItsFieldsFromTheRuntimeArtifact)
{
    auto model = fixture::model("llama.gemma4.e4b");
    auto weights = fixture::artifact("weights/model.gguf", 5'000'000'000);
    weights["sourcePath"] = "gguf/model-q4.gguf";
    weights["repository"] = "publisher/weights";
    weights["revision"] = std::string(40, '2');
    weights["sha256"] = std::string(64, 'b');
    model["artifacts"] = json::array({fixture::artifact("tokenizer.json"), weights});
    model["runtime"]["path"] = "weights/model.gguf";
    model["display"]["maxContextTokens"] = 32768;
    const auto entry = LlamaModelCatalog::derive(decoded(model));
    ASSERT_TRUE(entry);
    const LlamaModelCatalog::Entry expected{"gemma4:e4b-it-qat",
                                            "llama.gemma4.e4b-slot",
                                            Role::chat,
                                            "Label llama.gemma4.e4b",
                                            "1.2 GB",
                                            "publisher/weights",
                                            "weights/model.gguf",
                                            5'000'000'000,
                                            std::string(64, 'b'),
                                            32768,
                                            std::nullopt,
                                            "llama.gemma4.e4b",
                                            "llama.gemma4.e4b-r1",
                                            std::string(40, '2'),
                                            "gguf/model-q4.gguf"};
    EXPECT_EQ(*entry, expected);
    EXPECT_EQ(entry->pickerLabel(), "Higher quality (1.2 GB)");
    EXPECT_EQ(entry->pickerLabel(true), "Higher quality (1.2 GB, recommended)");
}

TEST(LlamaModelCatalog, DerivationTable)
{
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::optional<std::string> id;
        std::optional<Pooling> pooling = std::nullopt;
        std::string displayName = {};
    };
    const Case cases[] = {
        {"lighter", [](json& m) { m["stableID"] = "llama.gemma4.e2b"; }, "gemma4:e2b-it-qat", std::nullopt, "Lighter"},
        {"search index by slot",
         [](json& m) {
             m["role"] = "embedding";
             m["display"]["slot"] = "qwen3-embedding-0.6b";
             m["display"]["pooling"] = "last";
         },
         "qwen3-embedding:0.6b", Pooling::last, "Search index"},
        {"other id", [](json& m) { m["stableID"] = "llama.qwen3.small"; }, "qwen3:small", std::nullopt,
         "Label m"},
        {"llama. removed everywhere", [](json& m) { m["stableID"] = "x.llama.y.z"; }, "x:y:z", std::nullopt,
         "Label m"},
        {"mean pooling", [](json& m) { m["display"]["pooling"] = "mean"; }, "m", Pooling::mean, "Label m"},
        {"unknown pooling", [](json& m) { m["display"]["pooling"] = "cls"; }, "m", std::nullopt, "Label m"},
        {"no display", [](json& m) { m.erase("display"); }, std::nullopt},
        {"other role", [](json& m) { m["role"] = "vad"; }, std::nullopt},
        {"role case", [](json& m) { m["role"] = "Chat"; }, std::nullopt},
        {"no runtime path", [](json& m) { m["runtime"].erase("path"); }, std::nullopt},
        {"runtime path matches no artifact", [](json& m) { m["runtime"]["path"] = "other.gguf"; }, std::nullopt},
    };
    for (const auto& c : cases) {
        auto model = fixture::model("m");
        c.change(model);
        const auto entry = LlamaModelCatalog::derive(decoded(model));
        ASSERT_EQ(entry.has_value(), c.id.has_value()) << c.name;
        if (entry) {
            EXPECT_EQ(entry->id, *c.id) << c.name;
            EXPECT_EQ(entry->pooling, c.pooling) << c.name;
            EXPECT_EQ(entry->displayName(), c.displayName) << c.name;
            EXPECT_EQ(entry->pickerLabel(), c.displayName + " (1.2 GB)") << c.name;
        }
    }
}

TEST(LlamaModelCatalog, KeepsManifestOrderAndFiltersByRole)
{
    auto document = fixture::document();
    auto vad = fixture::model("brook.vad");
    vad["role"] = "vad";
    document["models"] = json::array({fixture::model("llama.a.one"), vad, fixture::model("llama.b", "embedding"),
                                      fixture::model("llama.c.two")});
    const auto manifest = ModelManifest::load(document.dump());
    ASSERT_TRUE(manifest) << manifest.error().userMessage();
    const auto entries = LlamaModelCatalog::derive(*manifest);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, "a:one");
    EXPECT_EQ(entries[1].id, "b");
    EXPECT_EQ(entries[2].id, "c:two");
    EXPECT_EQ(LlamaModelCatalog::chatModels(entries).size(), 2u);
    EXPECT_EQ(LlamaModelCatalog::embeddingModels(entries).at(0).id, "b");
    EXPECT_EQ(LlamaModelCatalog::entry("c:two", entries)->slot, "llama.c.two-slot");
    EXPECT_FALSE(LlamaModelCatalog::entry("missing", entries));
}
