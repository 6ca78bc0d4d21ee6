#include "Vocalbrook/TTS/G2P/G2PModel.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

G2PModelError g2pError(G2PModelError::Kind kind, std::string detail = {})
{
    G2PModelError error;
    error.kind = kind;
    error.detail = std::move(detail);
    return error;
}

G2PModelError g2pModelLayerError(MLModelError underlying)
{
    G2PModelError error = g2pError(G2PModelError::Kind::modelLayerFailed);
    error.modelError = std::move(underlying);
    return error;
}

bool fitsInt32(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// An optional "+" or "-", then digits, within 64 bits.
std::optional<std::int64_t> decimalKey(std::string_view key)
{
    if (key.starts_with('+')) {
        key.remove_prefix(1);
        if (key.starts_with('-')) {
            return std::nullopt;
        }
    }
    if (key.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (error != std::errc() || end != key.data() + key.size() || key == "-") {
        return std::nullopt;
    }
    return value;
}

std::string characterCount(std::string_view word)
{
    return "(" + std::to_string(G2PUnicode::graphemes(word).size()) + " characters)";
}

}  // namespace

std::string G2PModelError::userMessage() const
{
    switch (kind) {
    case Kind::vocabLoadFailed: return "Failed to load G2P g2p_vocab.json: " + detail;
    case Kind::modelLoadFailed: return "Failed to load G2P CoreML model: " + detail;
    case Kind::encoderPredictionFailed: return "G2P encoder prediction failed.";
    case Kind::decoderPredictionFailed: return "G2P decoder prediction failed.";
    case Kind::cancelled: return "G2P decoding was cancelled.";
    case Kind::cacheFolderFailed: return fileError.message();
    case Kind::vocabularyUnreadable: return detail;
    case Kind::modelLayerFailed: return modelError ? modelError->userMessage() : detail;
    }
    return detail;
}

std::string_view toString(G2PModelError::Kind kind) noexcept
{
    switch (kind) {
    case G2PModelError::Kind::vocabLoadFailed: return "vocabLoadFailed";
    case G2PModelError::Kind::modelLoadFailed: return "modelLoadFailed";
    case G2PModelError::Kind::encoderPredictionFailed: return "encoderPredictionFailed";
    case G2PModelError::Kind::decoderPredictionFailed: return "decoderPredictionFailed";
    case G2PModelError::Kind::cancelled: return "cancelled";
    case G2PModelError::Kind::cacheFolderFailed: return "cacheFolderFailed";
    case G2PModelError::Kind::vocabularyUnreadable: return "vocabularyUnreadable";
    case G2PModelError::Kind::modelLayerFailed: return "modelLayerFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, G2PModelError::Kind kind)
{
    return os << toString(kind);
}

G2PModel& G2PModel::shared()
{
    static G2PModel instance(NeuralG2PSettings::processDefaults());
    return instance;
}

G2PModel::G2PModel(NeuralG2PSettings settings) : m_settings(std::move(settings)) {}

std::expected<void, G2PModelError> G2PModel::loadIfNeeded()
{
    const std::lock_guard lock(m_mutex);
    return loadLocked();
}

std::expected<void, G2PModelError> G2PModel::loadLocked()
{
    if (m_graphemeToId && m_encoder && m_decoder) {
        return {};
    }
    const auto cache = m_settings.cacheFolder();
    if (!cache) {
        G2PModelError error = g2pError(G2PModelError::Kind::cacheFolderFailed);
        error.fileError = cache.error();
        return std::unexpected(error);
    }
    const fs::path folder = NeuralG2P::modelFolder(*cache);
    const fs::path vocabularyPath = folder / ModelNames::G2P::vocabularyFile;
    if (!fs::exists(vocabularyPath)) {
        return std::unexpected(g2pError(G2PModelError::Kind::vocabLoadFailed,
                                        std::string(ModelNames::G2P::vocabularyFile) + " not found at " + vocabularyPath.string()));
    }
    std::ifstream stream(vocabularyPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (!stream && !stream.eof()) {
        return std::unexpected(g2pError(G2PModelError::Kind::vocabularyUnreadable,
                                        "The file " + vocabularyPath.string() + " could not be read."));
    }
    nlohmann::json document;
    try {
        document = vocalbrook::parseJsonOrThrow(bytes.str());
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(g2pError(G2PModelError::Kind::vocabularyUnreadable, error.what()));
    }

    const auto invalid = std::unexpected(g2pError(G2PModelError::Kind::vocabLoadFailed, "invalid JSON structure"));
    if (!document.is_object()) {
        return invalid;
    }
    const auto graphemes = document.find("grapheme_to_id");
    const auto phonemes = document.find("id_to_phoneme");
    if (graphemes == document.end() || !graphemes->is_object() || phonemes == document.end() || !phonemes->is_object()) {
        return invalid;
    }
    std::map<std::string, std::int32_t, std::less<>> graphemeToId;
    for (const auto& [key, value] : graphemes->items()) {
        // Ids go to the model as 32-bit integers: a larger one cannot be passed on.
        if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > 0x7FFFFFFFULL) ||
            (!value.is_number_unsigned() && !fitsInt32(value.get<std::int64_t>()))) {
            return invalid;
        }
        if (G2PUnicode::graphemes(key).size() == 1) {
            graphemeToId.insert_or_assign(key, static_cast<std::int32_t>(value.get<std::int64_t>()));
        }
    }
    std::map<std::int32_t, std::string> idToPhoneme;
    for (const auto& [key, value] : phonemes->items()) {
        if (!value.is_string()) {
            return invalid;
        }
        const auto id = decimalKey(key);
        if (!id) {
            continue;
        }
        if (!fitsInt32(*id)) {
            return invalid;
        }
        idToPhoneme.insert_or_assign(static_cast<std::int32_t>(*id), value.get<std::string>());
    }
    std::int32_t special[3] = {1, 2, 3};
    const char* specialNames[3] = {"bos_token_id", "eos_token_id", "unk_token_id"};
    for (int i = 0; i < 3; ++i) {
        const auto member = document.find(specialNames[i]);
        if (member == document.end() || !member->is_number_integer()) {
            continue;  // a value of another type leaves the default
        }
        if (member->is_number_unsigned() ? member->get<std::uint64_t>() > 0x7FFFFFFFULL : !fitsInt32(member->get<std::int64_t>())) {
            return invalid;
        }
        special[i] = static_cast<std::int32_t>(member->get<std::int64_t>());
    }
    m_graphemeToId = std::move(graphemeToId);
    m_idToPhoneme = std::move(idToPhoneme);
    m_bosTokenId = special[0];
    m_eosTokenId = special[1];
    m_unkTokenId = special[2];
    m_logger.info("Loaded G2P vocab (" + std::to_string(m_graphemeToId->size()) + " graphemes, " +
                  std::to_string(m_idToPhoneme->size()) + " phonemes)");

    for (const auto name : {ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile}) {
        if (!fs::exists(folder / name)) {
            return std::unexpected(g2pError(G2PModelError::Kind::modelLoadFailed,
                                            std::string(name) + " not found at " + (folder / name).string()));
        }
    }
    const MLModelConfiguration configuration{.computeUnits = MLComputeUnits::cpuOnly};
    auto encoder = MLModel::load(folder / ModelNames::G2P::encoderFile, configuration);
    if (!encoder) {
        return std::unexpected(g2pModelLayerError(encoder.error()));
    }
    m_encoder = std::move(*encoder);
    auto decoder = MLModel::load(folder / ModelNames::G2P::decoderFile, configuration);
    if (!decoder) {
        return std::unexpected(g2pModelLayerError(decoder.error()));
    }
    m_decoder = std::move(*decoder);
    m_encoderStep = NeuralG2P::ModelStep(m_encoder, {"input_ids"}, "encoder_hidden_states");
    m_decoderStep = NeuralG2P::ModelStep(
        m_decoder, {"decoder_input_ids", "encoder_hidden_states", "position_ids", "causal_mask"}, "logits");
    m_logger.info("Loaded G2P CoreML models");
    return {};
}

std::expected<std::optional<std::vector<std::string>>, G2PModelError> G2PModel::phonemize(std::string_view word,
                                                                                         std::stop_token stop)
{
    const std::lock_guard lock(m_mutex);
    if (auto loaded = loadLocked(); !loaded) {
        if (m_settings.readEnvironment("CI")) {
            // The word itself stays out of the log: it may be a name.
            m_logger.warning("G2P unavailable in CI, returning nil for word: " + characterCount(word));
            return std::nullopt;
        }
        return std::unexpected(loaded.error());
    }
    if (!m_graphemeToId || !m_idToPhoneme || !m_encoder || !m_decoder) {
        return std::nullopt;
    }

    std::vector<std::int32_t> inputIds{m_bosTokenId};
    for (const auto& character : G2PUnicode::graphemes(word)) {
        const auto found = m_graphemeToId->find(character);
        inputIds.push_back(found == m_graphemeToId->end() ? m_unkTokenId : found->second);
    }
    inputIds.push_back(m_eosTokenId);
    auto inputArray = NeuralG2P::idRow(inputIds);
    if (!inputArray) {
        return std::unexpected(g2pModelLayerError(inputArray.error()));
    }
    const MLMultiArray::Pointer hidden = m_encoderStep.run(std::span(&*inputArray, 1));
    if (!hidden) {
        return std::unexpected(g2pError(G2PModelError::Kind::encoderPredictionFailed));
    }

    std::vector<std::int32_t> output{m_bosTokenId};
    auto steps = NeuralG2P::DecoderSteps::make(maxDecodeSteps + 1);
    if (!steps) {
        return std::unexpected(g2pModelLayerError(steps.error()));
    }
    for (int step = 0; step < maxDecodeSteps; ++step) {
        if (stop.stop_requested()) {
            return std::unexpected(g2pError(G2PModelError::Kind::cancelled));
        }
        const auto length = static_cast<std::int64_t>(output.size());
        auto decoderIds = steps->ids(output);
        auto positions = steps->positions(length, 2);
        auto mask = m_masks.mask(length);
        if (!decoderIds || !positions || !mask) {
            return std::unexpected(g2pModelLayerError(!decoderIds ? decoderIds.error() : !positions ? positions.error() : mask.error()));
        }
        const MLMultiArray::Pointer inputs[] = {std::move(*decoderIds), hidden, std::move(*positions), std::move(*mask)};
        const MLMultiArray::Pointer logits = m_decoderStep.run(inputs);
        if (!logits) {
            return std::unexpected(g2pError(G2PModelError::Kind::decoderPredictionFailed));
        }
        const auto next = NeuralG2P::greedyIndex(*logits, length - 1);
        if (next == m_eosTokenId) {
            break;
        }
        output.push_back(static_cast<std::int32_t>(next));
    }

    std::vector<std::string> symbols;
    for (const std::int32_t id : output) {
        if (id == 0 || id == m_bosTokenId || id == m_eosTokenId || id == m_unkTokenId) {
            continue;
        }
        if (const auto found = m_idToPhoneme->find(id); found != m_idToPhoneme->end()) {
            symbols.push_back(found->second);
        }
    }
    if (symbols.empty()) {
        return std::nullopt;
    }
    return symbols;
}

}  // namespace vocalbrook
