// Local model states from the disk, downloads through the pinned store from a loopback hub,
// and the runtime's slots.
#include "Inference/LlamaModelInventory.h"

#include "LoopbackFileServer.h"
#include "TemporaryFolder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <fstream>

namespace fs = std::filesystem;
using LlamaModelCatalog::Entry;
using LlamaModelCatalog::Pooling;
using LlamaModelCatalog::Role;
using Kind = LlamaModelState::Kind;

namespace {

class LlamaModelInventoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        body = std::string(500, 'w');
        const auto file = scratch / "body";
        std::ofstream(file, std::ios::binary) << body;
        ModelManifest::Model model;
        model.stableID = "llama.gemma4.e2b";
        model.modelReleaseID = "gemma-r1";
        model.role = "chat";
        model.revision = std::string(40, 'a');
        model.runtime.path = "model.gguf";
        model.artifacts.push_back({"gguf/model.gguf", "model.gguf", 500, *PinnedModelStore::sha256(file), "owner/repo",
                                   std::string(40, 'b')});
        model.display = ModelManifest::Display{"gemma-slot", "Gemma", "3 GB", 32768, std::nullopt};
        manifest.catalogID = "catalog-1";
        manifest.reviewDate = "2026";
        manifest.models.push_back(model);
        catalog = LlamaModelCatalog::derive(manifest);
        Entry plain;
        plain.id = "embed";
        plain.slot = "embed-slot";
        plain.role = Role::embedding;
        plain.file = "embed.gguf";
        plain.bytes = 10;
        plain.pooling = Pooling::last;
        catalog.push_back(plain);
        server.put("/owner/repo/resolve/" + std::string(40, 'b') + "/gguf/model.gguf", body);
        qputenv(PinnedModelStore::registryVariable, server.url().toUtf8());
    }
    void TearDown() override { qunsetenv(PinnedModelStore::registryVariable); }

    std::unique_ptr<LlamaModelInventory> inventory(DiskSpace space = DiskSpace([](const fs::path&) {
                                                       return VolumeCapacities{};
                                                   }))
    {
        return std::make_unique<LlamaModelInventory>(catalog, models.path() / "llm-models.noindex", manifest,
                                                     LlamaModelInventory::Transfer{}, std::move(space));
    }

    TemporaryFolder scratch;
    TemporaryFolder models;
    LoopbackFileServer server;
    ModelManifest::Document manifest;
    std::vector<Entry> catalog;
    std::string body;
};

}  // namespace

TEST_F(LlamaModelInventoryTest, DownloadsThroughThePinnedStoreAndJoinsASecondCall)
{
    auto models = inventory();
    int changes = 0;
    models->onInventoryChanged = [&] { ++changes; };
    models->refresh();
    EXPECT_EQ(models->states().at("gemma4:e2b-it-qat").kind, Kind::missing);
    auto first = models->download(catalog[0]);
    auto second = models->download(catalog[0]);
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    EXPECT_EQ(models->states().at("gemma4:e2b-it-qat"), LlamaModelState::downloaded());
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(changes, 1);

    const auto slots = models->slots("gemma4:e2b-it-qat", "embed", 8192);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0], (LlamaModelSlot{"gemma-slot", models->modelPath(catalog[0]), 8192, std::nullopt}));

    // One byte short under a valid marker: missing again.
    fs::resize_file(models->modelPath(catalog[0]), 499);
    models->refresh();
    EXPECT_EQ(models->states().at("gemma4:e2b-it-qat").kind, Kind::missing);
}

TEST_F(LlamaModelInventoryTest, ABrokenDownloadFailsWithoutNotifying)
{
    server.put("/owner/repo/resolve/" + std::string(40, 'b') + "/gguf/model.gguf", "short");
    auto models = inventory();
    int changes = 0;
    models->onInventoryChanged = [&] { ++changes; };
    QCoro::waitFor(models->download(catalog[0]));
    EXPECT_EQ(models->states().at("gemma4:e2b-it-qat"),
              LlamaModelState::failed("Pinned model size mismatch for model.gguf: expected 500, got 5."));
    EXPECT_EQ(changes, 0);
}

TEST_F(LlamaModelInventoryTest, NotEnoughSpaceFailsAtOnce)
{
    auto models = inventory(DiskSpace([](const fs::path&) { return VolumeCapacities{std::nullopt, 1'000'000}; }));
    QSignalSpy changed(models.get(), &LlamaModelInventory::statesChanged);
    QCoro::waitFor(models->download(catalog[0]));
    const auto& state = models->states().at("gemma4:e2b-it-qat");
    EXPECT_EQ(state.kind, Kind::failed);
    EXPECT_TRUE(state.message.starts_with("Not enough free space. Lighter needs 3 GB plus room to work, and this computer has "))
        << state.message;
    EXPECT_EQ(changed.count(), 1);  // never downloading
}

TEST_F(LlamaModelInventoryTest, SlotsFollowStatesAndLimits)
{
    auto models = inventory();
    fs::create_directories(models->modelPath(catalog[1]).parent_path());
    std::ofstream(models->modelPath(catalog[1])) << std::string(10, 'e');
    models->refresh();
    EXPECT_EQ(models->states().at("embed").kind, Kind::downloaded);
    EXPECT_EQ(models->slots("gemma4:e2b-it-qat", "embed", 8192),
              (std::vector<LlamaModelSlot>{{"embed-slot", models->modelPath(catalog[1]), std::nullopt, Pooling::last}}));
    QCoro::waitFor(models->download(catalog[0]));
    EXPECT_EQ(models->slots("gemma4:e2b-it-qat", "embed", 65536).at(0).contextTokens, 32768);
    EXPECT_EQ(models->slots("gemma4:e2b-it-qat", "embed", 4096).at(0).contextTokens, 4096);
    EXPECT_EQ(models->slots("embed", "gemma4:e2b-it-qat", 4096).size(), 0u);  // wrong roles, no pooling
}
