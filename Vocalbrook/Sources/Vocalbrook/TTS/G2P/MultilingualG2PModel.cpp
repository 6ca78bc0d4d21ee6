#include "Vocalbrook/TTS/G2P/MultilingualG2PModel.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <unicode/uchar.h>

#include <ostream>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

MultilingualG2PError multilingualError(MultilingualG2PError::Kind kind, std::string detail = {})
{
    MultilingualG2PError error;
    error.kind = kind;
    error.detail = std::move(detail);
    return error;
}

MultilingualG2PError multilingualModelLayerError(MLModelError underlying)
{
    MultilingualG2PError error = multilingualError(MultilingualG2PError::Kind::modelLayerFailed);
    error.modelError = std::move(underlying);
    return error;
}

// Space, tab and the other horizontal spaces; line breaks are not among them.
bool isHorizontalSpace(char32_t scalar)
{
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isBlankCharacter(const std::string& character)
{
    for (const char32_t scalar : G2PUnicode::scalars(character)) {
        if (!isHorizontalSpace(scalar)) {
            return false;
        }
    }
    return true;
}

struct LanguageRow {
    MultilingualG2PLanguage language;
    std::string_view code;
    char voiceLetter;
};

constexpr LanguageRow languageRows[] = {
    {MultilingualG2PLanguage::americanEnglish, "eng-us", 'a'},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", 'b'},
    {MultilingualG2PLanguage::spanish, "spa", 'e'},
    {MultilingualG2PLanguage::french, "fra", 'f'},
    {MultilingualG2PLanguage::hindi, "hin", 'h'},
    {MultilingualG2PLanguage::italian, "ita", 'i'},
    {MultilingualG2PLanguage::japanese, "jpn", 'j'},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", 'p'},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", 'z'},
};

}  // namespace

std::string_view rawValue(MultilingualG2PLanguage language) noexcept
{
    for (const auto& row : languageRows) {
        if (row.language == language) {
            return row.code;
        }
    }
    return "eng-us";
}

std::string_view charsiuCode(MultilingualG2PLanguage language) noexcept { return rawValue(language); }

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw) noexcept
{
    for (const auto& row : languageRows) {
        if (row.code == raw) {
            return row.language;
        }
    }
    return std::nullopt;
}

std::string prefix(MultilingualG2PLanguage language)
{
    return "<" + std::string(charsiuCode(language)) + ">: ";
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice) noexcept
{
    if (voice.size() < 2 || (voice[1] != 'f' && voice[1] != 'm')) {
        return std::nullopt;
    }
    for (const auto& row : languageRows) {
        if (row.voiceLetter == voice[0]) {
            return row.language;
        }
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, MultilingualG2PLanguage language)
{
    return os << rawValue(language);
}

std::string MultilingualG2PError::userMessage() const
{
    switch (kind) {
    case Kind::modelLoadFailed: return "Failed to load multilingual G2P CoreML model: " + detail;
    case Kind::encoderPredictionFailed: return "Multilingual G2P encoder prediction failed.";
    case Kind::decoderPredictionFailed: return "Multilingual G2P decoder prediction failed.";
    case Kind::cancelled: return "Multilingual G2P decoding was cancelled.";
    case Kind::cacheFolderFailed: return fileError.message();
    case Kind::modelLayerFailed: return modelError ? modelError->userMessage() : detail;
    }
    return detail;
}

std::string_view toString(MultilingualG2PError::Kind kind) noexcept
{
    switch (kind) {
    case MultilingualG2PError::Kind::modelLoadFailed: return "modelLoadFailed";
    case MultilingualG2PError::Kind::encoderPredictionFailed: return "encoderPredictionFailed";
    case MultilingualG2PError::Kind::decoderPredictionFailed: return "decoderPredictionFailed";
    case MultilingualG2PError::Kind::cancelled: return "cancelled";
    case MultilingualG2PError::Kind::cacheFolderFailed: return "cacheFolderFailed";
    case MultilingualG2PError::Kind::modelLayerFailed: return "modelLayerFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, MultilingualG2PError::Kind kind)
{
    return os << toString(kind);
}

MultilingualG2PModel& MultilingualG2PModel::shared()
{
    static MultilingualG2PModel instance(NeuralG2PSettings::processDefaults());
    return instance;
}

MultilingualG2PModel::MultilingualG2PModel(NeuralG2PSettings settings) : m_settings(std::move(settings)) {}

std::expected<void, MultilingualG2PError> MultilingualG2PModel::loadIfNeeded()
{
    if (m_encoder && m_decoder) {
        return {};
    }
    const auto cache = m_settings.cacheFolder();
    if (!cache) {
        MultilingualG2PError error = multilingualError(MultilingualG2PError::Kind::cacheFolderFailed);
        error.fileError = cache.error();
        return std::unexpected(error);
    }
    const fs::path folder = NeuralG2P::modelFolder(*cache);
    for (const auto name : {ModelNames::MultilingualG2P::encoderFile, ModelNames::MultilingualG2P::decoderFile}) {
        if (!fs::exists(folder / name)) {
            return std::unexpected(multilingualError(MultilingualG2PError::Kind::modelLoadFailed,
                                                     std::string(name) + " not found at " + (folder / name).string()));
        }
    }
    const MLModelConfiguration configuration{.computeUnits = MLComputeUnits::cpuOnly};
    auto encoder = MLModel::load(folder / ModelNames::MultilingualG2P::encoderFile, configuration);
    if (!encoder) {
        return std::unexpected(multilingualModelLayerError(encoder.error()));
    }
    m_encoder = std::move(*encoder);
    auto decoder = MLModel::load(folder / ModelNames::MultilingualG2P::decoderFile, configuration);
    if (!decoder) {
        return std::unexpected(multilingualModelLayerError(decoder.error()));
    }
    m_decoder = std::move(*decoder);
    m_encoderStep = NeuralG2P::ModelStep(m_encoder, {"input_ids", "attention_mask"}, "last_hidden_state");
    m_decoderStep = NeuralG2P::ModelStep(
        m_decoder, {"decoder_input_ids", "encoder_hidden_states", "encoder_attention_mask"}, "logits");
    m_logger.info("Loaded multilingual G2P CoreML models from " + folder.string());
    return {};
}

std::expected<void, MultilingualG2PError> MultilingualG2PModel::ensureModelsAvailable()
{
    const std::lock_guard lock(m_mutex);
    return loadIfNeeded();
}

std::expected<std::optional<std::vector<std::string>>, MultilingualG2PError>
MultilingualG2PModel::phonemize(std::string_view word, MultilingualG2PLanguage language, std::stop_token stop)
{
    const std::lock_guard lock(m_mutex);
    if (auto loaded = loadIfNeeded(); !loaded) {
        if (m_settings.readEnvironment("CI")) {
            // The word itself stays out of the log: it may be a name.
            m_logger.warning("Multilingual G2P unavailable in CI, returning nil for word: (" +
                             std::to_string(G2PUnicode::graphemes(word).size()) + " characters)");
            return std::nullopt;
        }
        return std::unexpected(loaded.error());
    }
    if (!m_encoder || !m_decoder) {
        return std::nullopt;
    }

    const std::string input = prefix(language) + std::string(word);
    std::vector<std::int32_t> ids;
    ids.reserve(input.size());
    for (const unsigned char byte : input) {
        ids.push_back(static_cast<std::int32_t>(byte) + byteOffset);
    }
    auto inputIds = NeuralG2P::idRow(ids);
    auto attentionMask = NeuralG2P::idRow(std::vector<std::int32_t>(ids.size(), 1));
    if (!inputIds || !attentionMask) {
        return std::unexpected(multilingualModelLayerError(!inputIds ? inputIds.error() : attentionMask.error()));
    }
    const MLMultiArray::Pointer encoderInputs[] = {*inputIds, *attentionMask};
    const MLMultiArray::Pointer hidden = m_encoderStep.run(encoderInputs);
    if (!hidden) {
        return std::unexpected(multilingualError(MultilingualG2PError::Kind::encoderPredictionFailed));
    }

    std::vector<std::int32_t> sequence{padTokenId};
    auto steps = NeuralG2P::DecoderSteps::make(maxDecodeSteps + 1);
    if (!steps) {
        return std::unexpected(multilingualModelLayerError(steps.error()));
    }
    for (int step = 0; step < maxDecodeSteps; ++step) {
        if (stop.stop_requested()) {
            return std::unexpected(multilingualError(MultilingualG2PError::Kind::cancelled));
        }
        auto decoderIds = steps->ids(sequence);
        if (!decoderIds) {
            return std::unexpected(multilingualModelLayerError(decoderIds.error()));
        }
        const MLMultiArray::Pointer inputs[] = {std::move(*decoderIds), hidden, *attentionMask};
        const MLMultiArray::Pointer logits = m_decoderStep.run(inputs);
        if (!logits) {
            return std::unexpected(multilingualError(MultilingualG2PError::Kind::decoderPredictionFailed));
        }
        const auto next = NeuralG2P::greedyIndex(*logits, static_cast<std::int64_t>(sequence.size()) - 1);
        if (next == eosTokenId) {
            break;
        }
        sequence.push_back(static_cast<std::int32_t>(next));
    }

    std::string bytes;
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        const std::int32_t id = sequence[i];
        if (id >= byteOffset && id <= 255 + byteOffset) {
            bytes.push_back(static_cast<char>(id - byteOffset));
        }
    }
    if (bytes.empty() || !G2PUnicode::scalarsStrict(bytes)) {
        return std::nullopt;
    }
    std::vector<std::string> characters;
    for (auto& character : G2PUnicode::graphemes(bytes)) {
        if (!isBlankCharacter(character)) {
            characters.push_back(std::move(character));
        }
    }
    return characters;
}

}  // namespace vocalbrook
