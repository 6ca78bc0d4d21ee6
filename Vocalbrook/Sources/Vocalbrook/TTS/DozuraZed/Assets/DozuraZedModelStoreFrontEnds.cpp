#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedModelStore.h"

#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedResourceDownloader.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedConstants.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinBertTokenizer.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinJiebaHmm.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinPolyphone.h"
#include "Vocalbrook/TTS/G2P/MultilingualG2PModel.h"

namespace fs = std::filesystem;

namespace vocalbrook {

namespace {

template <class E>
std::string messageOf(const E& error)
{
    if constexpr (requires { error.userMessage(); }) {
        return error.userMessage();
    } else {
        return std::visit([](const auto& inner) { return inner.userMessage(); }, error);
    }
}

}  // namespace

std::expected<std::shared_ptr<const MandarinG2P>, DozuraZedEngineError> DozuraZedModelStore::mandarinG2PPipeline(
    std::stop_token stop)
{
    const std::lock_guard guard(m_mutex);
    if (m_mandarinG2P) return m_mandarinG2P;
    if (m_variant != DozuraZedVariant::mandarin) {
        return std::unexpected(DozuraZedError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store"));
    }
    if (!m_repoDirectory) return std::unexpected(DozuraZedError::modelNotLoaded("Mandarin G2P (repo not initialized)"));
    auto folder = DozuraZedResourceDownloader::ensureMandarinG2P(*m_repoDirectory, {}, stop);
    if (!folder) return std::unexpected(engineError(folder.error()));

    auto dict = MandarinPinyinDict::load(*folder / std::string(DozuraZedConstants::g2pPinyinSingleFile),
                                         *folder / std::string(DozuraZedConstants::g2pPinyinPhrasesFile));
    if (!dict) return std::unexpected(engineError(dict.error()));

    std::optional<MandarinJiebaHmm> jieba;
    if (auto tablesFolder = DozuraZedResourceDownloader::ensureMandarinJiebaHmm(*m_repoDirectory, stop)) {
        auto tables = MandarinJiebaHmmTables::load(*tablesFolder);
        if (tables) {
            m_logger.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables->emit.size()) + ")");
            jieba = MandarinJiebaHmm{std::move(*tables)};
        } else {
            m_logger.warning("Jieba HMM tables failed to parse (" + messageOf(tables.error())
                             + "); HMM segmentation disabled.");
        }
    }
    auto g2pw = loadG2pwIfAvailable(*m_repoDirectory, stop);
    const std::size_t phrases = dict->phrases.size();
    const std::size_t singles = dict->singles.size();
    const bool hasJieba = jieba.has_value();
    const bool hasG2pw = g2pw != nullptr;
    auto g2p = std::make_shared<MandarinG2P>(std::move(*dict), std::move(jieba), std::move(g2pw));
    g2p->setCustomLexicon(m_mandarinCustomLexicon);
    m_mandarinG2P = std::move(g2p);
    m_logger.info("Loaded Mandarin G2P (phrases=" + std::to_string(phrases) + ", singles=" + std::to_string(singles)
                  + ", jieba=" + (hasJieba ? "true" : "false") + ", g2pw=" + (hasG2pw ? "on" : "off") + ")");
    return m_mandarinG2P;
}

std::shared_ptr<const MandarinG2pwModel> DozuraZedModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory,
                                                                                  std::stop_token stop)
{
    auto folder = DozuraZedResourceDownloader::ensureMandarinG2pw(repoDirectory, std::move(stop));
    if (!folder) return nullptr;
    const auto failed = [&](const std::string& description) -> std::shared_ptr<const MandarinG2pwModel> {
        m_logger.info("g2pW load failed (" + description + ") — Mandarin G2P will run dict-only");
        return nullptr;
    };
    auto tokenizer = MandarinBertTokenizer::load(*folder / std::string(DozuraZedConstants::g2pwVocabFile));
    if (!tokenizer) return failed(messageOf(tokenizer.error()));
    auto catalog = MandarinPolyphoneCatalog::load(*folder / std::string(DozuraZedConstants::g2pwPolyphonicCharsFile));
    if (!catalog) return failed(messageOf(catalog.error()));
    // The polyphone model keeps its own placement whatever the stages' units.
    auto model = MLModel::load(*folder / std::string(DozuraZedConstants::g2pwModelBundle),
                               MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine});
    if (!model) return failed(model.error().userMessage());
    return std::make_shared<const MandarinG2pwModel>(std::move(*model), std::move(*tokenizer), std::move(*catalog), 512);
}

std::expected<std::shared_ptr<const JapaneseG2P>, DozuraZedEngineError> DozuraZedModelStore::japaneseG2PPipeline(
    std::stop_token stop)
{
    const std::lock_guard guard(m_mutex);
    if (m_japaneseG2P) return m_japaneseG2P;
    if (m_variant != DozuraZedVariant::japanese) {
        return std::unexpected(DozuraZedError::inputProcessingFailed("Japanese G2P requested on a non-japanese store"));
    }
    fs::path repo;
    if (m_repoDirectory) {
        repo = *m_repoDirectory;
    } else {
        auto folder = DozuraZedResourceDownloader::repositoryDirectory(DozuraZedVariant::japanese, m_directory);
        if (!folder) return std::unexpected(engineError(folder.error()));
        repo = *folder;
    }
    auto folder = DozuraZedResourceDownloader::ensureJapaneseG2P(repo, std::move(stop));
    if (!folder) return std::unexpected(engineError(folder.error()));
    auto g2p = JapaneseG2P::load(*folder);
    if (!g2p) return std::unexpected(engineError(g2p.error()));
    m_japaneseG2P = std::shared_ptr<const JapaneseG2P>(std::move(*g2p));
    m_logger.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return m_japaneseG2P;
}

std::expected<std::shared_ptr<FrenchG2P>, DozuraZedEngineError> DozuraZedModelStore::frenchG2PPipeline(
    std::stop_token stop)
{
    const std::lock_guard guard(m_mutex);
    if (m_frenchG2P) return m_frenchG2P;
    if (m_variant != DozuraZedVariant::french) {
        return std::unexpected(DozuraZedError::inputProcessingFailed("French G2P requested on a non-french store"));
    }
    // Always the shared folder under the default models folder, whatever this store's folder.
    auto url = DozuraZedResourceDownloader::ensureLexiconCache(DozuraZedConstants::frenchLexiconCacheFile, std::nullopt,
                                                               stop);
    if (!url) return std::unexpected(engineError(url.error()));
    auto lexicon = DozuraZedLexicon::load(*url);
    if (!lexicon) return std::unexpected(lexicon.error());
    const std::size_t entries = lexicon->lower.size();
    auto fallback = [stop](const std::string& word) -> std::expected<std::optional<std::string>, DozuraZedError> {
        if (auto assets = DozuraZedResourceDownloader::ensureMultilingualG2PAssets(std::nullopt, {}, stop); !assets) {
            return std::unexpected(DozuraZedError::inputProcessingFailed(describe(assets.error())));
        }
        auto pieces = MultilingualG2PModel::shared().phonemize(word, MultilingualG2PLanguage::french, stop);
        if (!pieces) {
            if (pieces.error().kind == MultilingualG2PError::Kind::cancelled) return std::unexpected(DozuraZedError::cancelled());
            return std::unexpected(DozuraZedError::inputProcessingFailed(pieces.error().userMessage()));
        }
        if (!*pieces) return std::nullopt;
        std::string joined;
        for (const auto& piece : **pieces) joined += piece;
        return joined;
    };
    m_frenchG2P = std::make_shared<FrenchG2P>(std::move(*lexicon), std::move(fallback));
    m_logger.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return m_frenchG2P;
}

DozuraZedLexicon DozuraZedModelStore::spanishLexicon(std::stop_token stop)
{
    const std::lock_guard guard(m_mutex);
    if (m_spanishLexicon) return *m_spanishLexicon;
    const auto now = m_clock();
    if (m_spanishLexiconRetryAfter && now < *m_spanishLexiconRetryAfter) return DozuraZedLexicon::empty();
    std::string failure;
    if (auto url = DozuraZedResourceDownloader::ensureLexiconCache(DozuraZedConstants::spanishLexiconCacheFile,
                                                                   std::nullopt, std::move(stop))) {
        auto lexicon = DozuraZedLexicon::load(*url);
        if (lexicon) {
            m_spanishLexicon = std::move(*lexicon);
            m_logger.info("Loaded Spanish lexicon (" + std::to_string(m_spanishLexicon->lower.size()) + " exceptions)");
            return *m_spanishLexicon;
        }
        failure = lexicon.error().userMessage();
    } else {
        failure = describe(url.error());
    }
    m_logger.warning("Spanish lexicon unavailable (" + failure + "); using spelling rules only");
    m_spanishLexiconRetryAfter = now + std::chrono::seconds(300);
    return DozuraZedLexicon::empty();
}

void DozuraZedModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon)
{
    const std::lock_guard guard(m_mutex);
    m_mandarinCustomLexicon = std::move(lexicon);
    if (m_mandarinG2P) {
        // A front end in use by a caller is never changed under it: the next request gets a copy.
        auto updated = std::make_shared<MandarinG2P>(*m_mandarinG2P);
        updated->setCustomLexicon(m_mandarinCustomLexicon);
        m_mandarinG2P = std::move(updated);
    }
}

}  // namespace vocalbrook
