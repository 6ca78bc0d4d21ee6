// The models preset text, the child's command line and the preset file on disk.
#include "Inference/LlamaLaunchPlan.h"

#include "TemporaryFolder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using LlamaModelCatalog::Pooling;

TEST(LlamaLaunchPlanPreset, Sections)
{
    const LlamaModelSlot chat{"gemma4-e2b", "/m/chat.gguf", 8192, std::nullopt};
    const LlamaModelSlot embedding{"qwen3-embedding-0.6b", "/m/embed.gguf", std::nullopt, Pooling::last};
    struct Case {
        const char* name;
        std::vector<LlamaModelSlot> slots;
        std::map<std::string, std::string> extras;
        std::string expected;
    };
    const Case cases[] = {
        {"chat then embedding",
         {chat, embedding},
         {},
         "[gemma4-e2b]\nmodel = /m/chat.gguf\nctx-size = 8192\nreasoning = off\nrepeat-penalty = 1.1\ntemp = 0\n"
         "\n"
         "[qwen3-embedding-0.6b]\nmodel = /m/embed.gguf\nembeddings = 1\npooling = last\nbatch-size = 2048\n"
         "ubatch-size = 2048\n"},
        {"chat without context",
         {{"c", "/m/c.gguf", std::nullopt, std::nullopt}},
         {},
         "[c]\nmodel = /m/c.gguf\nreasoning = off\nrepeat-penalty = 1.1\ntemp = 0\n"},
        {"extras replace and add, sorted",
         {{"c", "/m/c.gguf", std::nullopt, std::nullopt}},
         {{"temp", "0.7"}, {"top-k", "40"}},
         "[c]\nmodel = /m/c.gguf\nreasoning = off\nrepeat-penalty = 1.1\ntemp = 0.7\ntop-k = 40\n"},
        {"extras leave embedding sections alone",
         {{"e", "/m/My Models/e.gguf", 512, Pooling::mean}},
         {{"temp", "0.7"}},
         "[e]\nmodel = /m/My Models/e.gguf\nctx-size = 512\nembeddings = 1\npooling = mean\nbatch-size = 2048\n"
         "ubatch-size = 2048\n"},
        {"no slots", {}, {}, "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LlamaLaunchPlan::presetText(c.slots, c.extras), c.expected) << c.name;
    }
}

TEST(LlamaLaunchPlan, ArgumentsKeepTheKeyOffTheCommandLine)
{
    const auto endpoint = LlamaEndpoint::make(41234, LlamaEndpoint::randomAPIKey());
    const std::vector<LlamaModelSlot> two{{"a", "/a", 4096, std::nullopt}, {"b", "/b", std::nullopt, Pooling::mean}};
    const auto plan = LlamaLaunchPlan::make("/bin/llama-server", "/run/My Runtime/models.ini", endpoint, two,
                                            LlamaSupervisorPolicy::live());
    const std::vector<std::string> expected{"--host",          "127.0.0.1",
                                            "--port",          "41234",
                                            "--models-preset", "/run/My Runtime/models.ini",
                                            "--models-max",    "2",
                                            "--sleep-idle-seconds", "120",
                                            "--no-webui"};
    EXPECT_EQ(plan.arguments, expected);
    for (const auto& argument : plan.arguments) {
        EXPECT_EQ(argument.find(endpoint.apiKey), std::string::npos);
    }
    EXPECT_EQ(plan.preset, LlamaLaunchPlan::presetText(two, {}));
    EXPECT_EQ(plan.endpoint, endpoint);

    auto policy = LlamaSupervisorPolicy::live();
    policy.serverSleepIdle = 59.9;
    const auto one = LlamaLaunchPlan::make("/bin/s", "/p", endpoint, {two[0]}, policy);
    EXPECT_EQ(one.arguments[7], "1");
    EXPECT_EQ(one.arguments[9], "59");
    EXPECT_EQ(LlamaLaunchPlan::make("/bin/s", "/p", endpoint, {}, policy).arguments[7], "1");
}

TEST(LlamaLaunchPlan, PresetIsWrittenOwnerOnlyIntoAPrivateFolder)
{
    TemporaryFolder folder;
    const auto presetURL = folder / "runtime" / "nested" / "models.ini";
    auto plan = LlamaLaunchPlan::make("/bin/s", presetURL, LlamaEndpoint::make(1, "k"),
                                      {{"c", "/m/c.gguf", 8192, std::nullopt}}, LlamaSupervisorPolicy::live());
    ASSERT_TRUE(writePreset(plan));
    plan.preset = "[other]\nmodel = /x\n";
    ASSERT_TRUE(writePreset(plan));

    std::ifstream file(presetURL, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str(), plan.preset);
    struct stat info {};
    ASSERT_EQ(::stat(presetURL.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(presetURL.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(presetURL.parent_path()), {}), 1);
}

TEST(LlamaLaunchPlan, UnwritablePresetFolderFails)
{
    TemporaryFolder folder;
    std::ofstream(folder / "file") << "x";
    const auto plan = LlamaLaunchPlan::make("/bin/s", folder / "file" / "models.ini", LlamaEndpoint::make(1, "k"), {},
                                            LlamaSupervisorPolicy::live());
    EXPECT_FALSE(writePreset(plan));
}
