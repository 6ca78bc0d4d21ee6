// The Kokoro engine's files from a hub of Debian's nginx: the variant repositories, voice packs,
// the language front ends' assets and the offline switch.

#include "KokoroHubFixture.h"

#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedResourceDownloader.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vocalbrook;
using namespace kokorotest;
namespace fs = std::filesystem;
namespace downloader = DozuraZedResourceDownloader;

namespace {

class KokoroDownloaderTest : public hubtest::NginxHubTest {
protected:
    fs::path repo(const std::string& sub) const { return models / ("kokoro-82m-coreml/" + sub); }
    void publish(const std::map<std::string, std::string>& files)
    {
        hubtest::publishRepository(www.path(), kRepo, "main", files);
    }
};

template <class T>
std::string failure(const T& result)
{
    return result ? std::string("success") : describe(result.error());
}

}  // namespace

TEST_F(KokoroDownloaderTest, RepositoryFoldersFollowTheVariant)
{
    const struct {
        DozuraZedVariant variant;
        const char* folder;
    } cases[] = {{DozuraZedVariant::english, "kokoro-82m-coreml/ANE"},
                 {DozuraZedVariant::spanish, "kokoro-82m-coreml/ANE"},
                 {DozuraZedVariant::french, "kokoro-82m-coreml/ANE"},
                 {DozuraZedVariant::mandarin, "kokoro-82m-coreml/ANE-zh"},
                 {DozuraZedVariant::japanese, "kokoro-82m-coreml/ANE-ja"}};
    for (const auto& entry : cases) {
        EXPECT_EQ(downloader::repositoryDirectory(entry.variant, models.path()), models / entry.folder) << entry.folder;
    }
    // No folder given: the synthesis cache's own Models folder.
    environment.set("XDG_CACHE_HOME", (models / "xdg").string());
    EXPECT_EQ(downloader::repositoryDirectory(DozuraZedVariant::mandarin, std::nullopt),
              models / "xdg/vocalbrook/Models/kokoro-82m-coreml/ANE-zh");
}

TEST_F(KokoroDownloaderTest, AWarmCacheAsksTheHubForNothing)
{
    for (const auto& [variant, sub] : {std::pair{DozuraZedVariant::english, "ANE"}, {DozuraZedVariant::mandarin, "ANE-zh"},
                                       {DozuraZedVariant::japanese, "ANE-ja"}}) {
        writeLocalRepository(repo(sub), sub);
        auto folder = downloader::ensureModels(variant, models.path());
        ASSERT_TRUE(folder) << failure(folder);
        EXPECT_EQ(*folder, repo(sub));
        EXPECT_TRUE(logs.contains("Kokoro models (" + std::string(rawValue(variant)) + ") found in cache at " + repo(sub).string()));
    }
    EXPECT_TRUE(nginx.accessLog().empty());
}

TEST_F(KokoroDownloaderTest, AColdCacheFetchesTheVariantOnceAndThenReusesIt)
{
    publish(variantFiles("ANE"));
    auto folder = downloader::ensureModels(DozuraZedVariant::english, models.path());
    ASSERT_TRUE(folder) << failure(folder);
    EXPECT_TRUE(logs.contains("Downloading Kokoro models (english) from HuggingFace..."));
    EXPECT_EQ(hubtest::readFile(*folder / "af_heart.bin").size(), kVoicePackBytes);
    EXPECT_EQ(stageTag(*folder / "KokoroTail_v2.mlmodelc"), "hub");
    // Spanish shares the folder: present already, so a hub that has lost everything does not matter.
    fs::remove_all(www / "BrookInference");
    fs::remove_all(www / "api");
    ASSERT_TRUE(downloader::ensureModels(DozuraZedVariant::spanish, models.path()));
    EXPECT_TRUE(logs.contains("Kokoro models (spanish) found in cache at " + repo("ANE").string()));
}

TEST_F(KokoroDownloaderTest, CallersOfOneColdRepositoryDownloadItOnce)
{
    publish(variantFiles("ANE"));
    std::expected<fs::path, DozuraZedResourceError> results[4];
    {
        std::vector<std::jthread> callers;
        for (auto& result : results) {
            callers.emplace_back([&result, this] {
                result = downloader::ensureModels(DozuraZedVariant::english, models.path());
            });
        }
    }
    for (const auto& result : results) ASSERT_TRUE(result) << failure(result);
    EXPECT_EQ(logs.matching("Downloading Kokoro models (english)").size(), 1u);
    EXPECT_EQ(logs.matching("Kokoro models (english) found in cache").size(), 3u);
    EXPECT_EQ(fileRequestsOnceLogged("ANE/KokoroTail_v2.mlmodelc/model.onnx", 1).size(), 1u);
}

TEST_F(KokoroDownloaderTest, AStageFolderCutOffMidDownloadIsFetchedAgain)
{
    publish(variantFiles("ANE"));
    writeLocalRepository(repo("ANE"), "ANE");
    // Every name is there, but one stage folder holds a file cut off mid-download.
    fs::remove(repo("ANE") / "KokoroVocoder.mlmodelc/model.onnx");
    hubtest::writeFile(repo("ANE") / "KokoroVocoder.mlmodelc/model.onnx.partial", "gra");
    auto folder = downloader::ensureModels(DozuraZedVariant::english, models.path());
    ASSERT_TRUE(folder) << failure(folder);
    EXPECT_FALSE(logs.contains("Kokoro models (english) found in cache"));
    EXPECT_TRUE(fileRequests("KokoroProsody.mlmodelc").empty());
    EXPECT_EQ(hubtest::readFile(*folder / "KokoroVocoder.mlmodelc/model.onnx"), "graph of KokoroVocoder.mlmodelc");
    EXPECT_TRUE(downloader::repositoryIsComplete(*folder, DozuraZedVariant::english));
}

TEST_F(KokoroDownloaderTest, OfflineModeRefusesEveryFetchAndSendsNothing)
{
    publish(variantFiles("ANE"));
    HFClient::setOfflineMode(true);
    const auto models = downloader::ensureModels(DozuraZedVariant::english, this->models.path());
    ASSERT_FALSE(models);
    ASSERT_TRUE(std::holds_alternative<DownloadError>(models.error())) << failure(models);
    EXPECT_EQ(std::get<DownloadError>(models.error()).kind, DownloadError::Kind::networkDisabled);

    const auto voice = downloader::ensureVoicePack("af_bella", repo("ANE"), DozuraZedVariant::english);
    ASSERT_FALSE(voice);
    ASSERT_TRUE(std::holds_alternative<DownloadError>(voice.error())) << failure(voice);
    EXPECT_EQ(std::get<DownloadError>(voice.error()).kind, DownloadError::Kind::networkDisabled);
    EXPECT_FALSE(downloader::ensureLexiconCache("fr_lexicon_cache.json", this->models.path()));
    EXPECT_FALSE(downloader::ensureMandarinG2P(repo("ANE-zh")));
    EXPECT_FALSE(downloader::ensureEnglishLexicon(this->models.path()));
    EXPECT_TRUE(nginx.accessLog().empty());

    // What is present still serves.
    HFClient::setOfflineMode(false);
    ASSERT_TRUE(downloader::ensureModels(DozuraZedVariant::english, this->models.path()));
    HFClient::setOfflineMode(true);
    EXPECT_TRUE(downloader::ensureModels(DozuraZedVariant::english, this->models.path()));
}

TEST_F(KokoroDownloaderTest, VoicePacksComeRawOrFromJsonAndLandWhereTheVariantKeepsThem)
{
    const std::string shortPack = voicePack(1.0F, kVoicePackBytes - 4);
    publish({{"ANE/af_bella.bin", shortPack},
             {"voices/af_bella.json", voicePackJson(2.0F)},
             {"ANE/am_adam.bin", voicePack(3.0F)},
             {"ANE-zh/voices/zf_002.bin", shortPack},
             {"voices/zf_002.json", voicePackJson(4.0F)},
             {"ANE-ja/voices/jf_nezumi.bin", voicePack(5.0F)},
             {"voices/af_sky.json", voicePackJson(6.0F, 255)}});

    // English: 4 bytes short is discarded and the JSON form converted.
    auto bella = downloader::ensureVoicePack("af_bella", repo("ANE"), DozuraZedVariant::english);
    ASSERT_TRUE(bella) << failure(bella);
    EXPECT_EQ(*bella, repo("ANE") / "af_bella.bin");
    EXPECT_EQ(hubtest::readFile(*bella), voicePack(2.0F));
    EXPECT_TRUE(logs.contains("Converted voice pack 'af_bella' from voices/af_bella.json ("));

    auto adam = downloader::ensureVoicePack("am_adam", repo("ANE"), DozuraZedVariant::english);
    ASSERT_TRUE(adam) << failure(adam);
    EXPECT_EQ(hubtest::readFile(*adam), voicePack(3.0F));
    EXPECT_TRUE(logs.contains("Downloaded voice pack 'am_adam' (510 KB)"));
    EXPECT_TRUE(fileRequests("am_adam.json").empty());

    // Mandarin: the same short answer ends the search; nothing written, no JSON asked for.
    auto zf = downloader::ensureVoicePack("zf_002", repo("ANE-zh"), DozuraZedVariant::mandarin);
    ASSERT_FALSE(zf);
    ASSERT_TRUE(std::holds_alternative<DozuraZedError>(zf.error()));
    EXPECT_EQ(std::get<DozuraZedError>(zf.error()).kind, DozuraZedError::Kind::voiceNotFound);
    EXPECT_EQ(std::get<DozuraZedError>(zf.error()).available, knownVoices(DozuraZedVariant::mandarin));
    EXPECT_FALSE(fs::exists(repo("ANE-zh") / "voices/zf_002.bin"));
    EXPECT_TRUE(fileRequests("zf_002.json").empty());

    auto nezumi = downloader::ensureVoicePack("jf_nezumi", repo("ANE-ja"), DozuraZedVariant::japanese);
    ASSERT_TRUE(nezumi) << failure(nezumi);
    EXPECT_EQ(*nezumi, repo("ANE-ja") / "voices/jf_nezumi.bin");

    // A JSON pack of 255 rows and a voice the hub lacks: not found, with the variant's names.
    for (const char* voice : {"af_sky", "af_nobody"}) {
        auto missing = downloader::ensureVoicePack(voice, repo("ANE"), DozuraZedVariant::english);
        ASSERT_FALSE(missing) << voice;
        EXPECT_EQ(failure(missing), DozuraZedError::voiceNotFound(voice, DozuraZedVariant::english,
                                                                  knownVoices(DozuraZedVariant::english))
                                        .userMessage());
        EXPECT_FALSE(fs::exists(repo("ANE") / (std::string(voice) + ".bin")));
    }
}

TEST_F(KokoroDownloaderTest, VoiceNamesAreCleanedAndAPresentFileIsNeverFetched)
{
    hubtest::writeFile(repo("ANE") / "af_heart.bin", "any size at all");
    const struct {
        const char* asked;
        const char* file;  // empty: refused
    } cases[] = {{"af_heart !", "af_heart.bin"},
                 {"../af_heart", "af_heart.bin"},
                 {"af_he/art", "af_heart.bin"},
                 {"!!! ..", ""},
                 {"", ""}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.asked);
        auto found = downloader::ensureVoicePack(entry.asked, repo("ANE"), DozuraZedVariant::english);
        if (*entry.file) {
            ASSERT_TRUE(found) << failure(found);
            EXPECT_EQ(*found, repo("ANE") / entry.file);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(failure(found), "DozuraZed download failed: Invalid voice name: " + std::string(entry.asked));
        }
    }
    EXPECT_EQ(downloader::cleanVoiceName("zf_0é1"), "zf_0é1");
    EXPECT_TRUE(nginx.accessLog().empty());
}

TEST_F(KokoroDownloaderTest, MandarinAssetsFetchWhatIsMissingAndDegradeWhereOptional)
{
    publish({{"ANE-zh/assets/pinyin_single.bin", "singles"},
             {"ANE-zh/assets/pinyin_phrases.bin", "phrases"},
             {"ANE-zh/assets/jieba_hmm_start.bin", "start"},
             {"ANE-zh/assets/jieba_hmm_emit.bin", "emit"},
             {"ANE-zh/g2pw/vocab.txt", "[PAD]\n"},
             {"ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "行\txing2\n"}});
    const fs::path zh = repo("ANE-zh");
    hubtest::writeFile(zh / "g2p/pinyin_phrases.bin", "local phrases");

    auto g2p = downloader::ensureMandarinG2P(zh);
    ASSERT_TRUE(g2p) << failure(g2p);
    EXPECT_EQ(*g2p, zh / "g2p");
    EXPECT_EQ(fileRequests("pinyin_phrases.bin").size(), 0u);
    ASSERT_EQ(fileRequestsOnceLogged("ANE-zh/assets/pinyin_single.bin", 1).size(), 1u);
    EXPECT_EQ(logs.matching("Downloading Mandarin G2P asset").size(), 1u);
    EXPECT_EQ(hubtest::readFile(zh / "g2p/pinyin_phrases.bin"), "local phrases");

    // The transition table is missing on the hub: no tables, the start table kept.
    EXPECT_FALSE(downloader::ensureMandarinJiebaHmm(zh));
    EXPECT_TRUE(logs.contains("Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response (status 404) "
                              "while downloading jieba HMM asset jieba_hmm_trans.bin); HMM segmentation disabled."));
    EXPECT_TRUE(fs::exists(zh / "g2p/jieba_hmm_start.bin"));

    // Both text files, but no compiled polyphone model: dictionary only.
    EXPECT_FALSE(downloader::ensureMandarinG2pw(zh));
    EXPECT_TRUE(logs.contains("g2pW CoreML bundle missing at " + (zh / "g2pw/g2pw.mlmodelc").string()
                              + " — Mandarin G2P will run dict-only"));
    EXPECT_TRUE(fs::exists(zh / "g2pw/POLYPHONIC_CHARS.txt"));
    hubtest::writeFile(zh / "g2pw/g2pw.mlmodelc/coremldata.bin", stageDescription(true));
    EXPECT_EQ(downloader::ensureMandarinG2pw(zh), zh / "g2pw");

    // A required table the hub lacks is an error, and what came before it stays.
    fs::remove(zh / "g2p/pinyin_single.bin");
    fs::remove(zh / "g2p/pinyin_phrases.bin");
    fs::remove_all(www / kRepo / "resolve/main/ANE-zh/assets/pinyin_single.bin");
    auto failed = downloader::ensureMandarinG2P(zh);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::holds_alternative<AssetDownloader::Error>(failed.error())) << failure(failed);
    EXPECT_TRUE(fs::exists(zh / "g2p/pinyin_phrases.bin"));
}

TEST_F(KokoroDownloaderTest, AnEmptyJapaneseWordListIsRejectedRemovedAndFetchedAgain)
{
    std::map<std::string, std::string> files;
    for (const auto name : DozuraZedConstants::japaneseG2PFiles) {
        files["ANE-ja/assets/" + std::string(name)] = "published " + std::string(name);
    }
    publish(files);
    const fs::path ja = repo("ANE-ja");
    hubtest::writeFile(ja / "g2p/ja_words.txt", "");
    auto folder = downloader::ensureJapaneseG2P(ja);
    ASSERT_TRUE(folder) << failure(folder);
    EXPECT_EQ(logs.matching("Cached Japanese G2P asset 'ja_words.txt' rejected (").size(), 1u);
    EXPECT_EQ(hubtest::readFile(ja / "g2p/ja_words.txt"), "published ja_words.txt");
    EXPECT_EQ(fileRequestsOnceLogged("ANE-ja/assets/", 5).size(), 5u);
}

TEST_F(KokoroDownloaderTest, LexiconsAndSharedModelsLiveInTheSharedKokoroFolder)
{
    publish({{"fr_lexicon_cache.json", R"({"bonjour":"bɔ̃ʒuʁ"})"},
             {"MultilingualG2PDecoder.mlmodelc/coremldata.bin", stageDescription(true, "decoder")},
             {"MultilingualG2PDecoder.mlmodelc/model.onnx", "decoder"},
             {"MultilingualG2PEncoder.mlmodelc/coremldata.bin", stageDescription(true, "encoder")},
             {"MultilingualG2PEncoder.mlmodelc/model.onnx", "encoder"}});
    const fs::path shared = models / "kokoro";
    auto french = downloader::ensureLexiconCache("fr_lexicon_cache.json", models.path());
    ASSERT_TRUE(french) << failure(french);
    EXPECT_EQ(*french, shared / "fr_lexicon_cache.json");
    fs::remove(www / kRepo / "resolve/main/fr_lexicon_cache.json");
    EXPECT_EQ(downloader::ensureLexiconCache("fr_lexicon_cache.json", models.path()), shared / "fr_lexicon_cache.json");

    // The English lexicon is optional: a 404 is one warning and no folder; present, the folder.
    EXPECT_FALSE(downloader::ensureEnglishLexicon(models.path()));
    EXPECT_EQ(logs.matching("English lexicon cache unavailable (").size(), 1u);
    hubtest::writeFile(shared / "us_lexicon_cache.json", "{}");
    EXPECT_EQ(downloader::ensureEnglishLexicon(models.path()), shared);

    // Only the bundle that is not whole is fetched again.
    hubtest::writeFile(shared / "MultilingualG2PDecoder.mlmodelc/coremldata.bin", stageDescription(true, "local"));
    ASSERT_TRUE(downloader::ensureMultilingualG2PAssets(models.path()));
    EXPECT_TRUE(fileRequests("MultilingualG2PDecoder").empty());
    EXPECT_EQ(stageTag(shared / "MultilingualG2PEncoder.mlmodelc"), "encoder");
    fs::remove_all(www / "BrookInference");
    fs::remove_all(www / "api");
    EXPECT_TRUE(downloader::ensureMultilingualG2PAssets(models.path()));
}
