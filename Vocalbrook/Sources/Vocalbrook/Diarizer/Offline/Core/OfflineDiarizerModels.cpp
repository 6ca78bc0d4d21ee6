#include "OfflineDiarizerModels.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/MLModelConfigurationUtils.h>
#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/Shared/SystemInfo.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace vocalbrook {

namespace {

using Clock = std::chrono::steady_clock;

std::string_view unitsName(MLComputeUnits units)
{
    switch (units) {
    case MLComputeUnits::cpuOnly: return ".cpuOnly";
    case MLComputeUnits::cpuAndGPU: return ".cpuAndGPU";
    case MLComputeUnits::all: return ".all";
    case MLComputeUnits::cpuAndNeuralEngine: return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

// Standard Base64; characters outside the alphabet (line breaks, spaces) are skipped, decoding
// stops at the first '='. Absent when the characters leave a partial byte group of one.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t symbols = 0;
    for (const char c : text) {
        if (c == '=') break;
        int value = -1;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        if (value < 0) continue;
        ++symbols;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    if (symbols % 4 == 1) return std::nullopt;
    return bytes;
}

}  // namespace

std::string userMessage(const OfflineDiarizerModelsError& error)
{
    return std::visit([](const auto& e) { return e.userMessage(); }, error);
}

std::filesystem::path OfflineDiarizerModels::defaultModelsDirectory()
{
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

std::expected<OfflineDiarizerModels, OfflineDiarizerModelsError>
OfflineDiarizerModels::load(const std::optional<std::filesystem::path>& modelsDirectory,
                            const std::optional<MLModelConfiguration>& configuration,
                            const ProgressHandler& progressHandler)
{
    static const AppLogger logger("OfflineDiarizerModels");
    const std::filesystem::path folder = modelsDirectory.value_or(defaultModelsDirectory());
    logger.info("Loading offline diarization models from " + folder.string());
    const auto start = Clock::now();
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    SystemInfo::logOnce(AppLogger("ModelHub"));
    // Segmentation and embedding predict at the same time on two workers: each model gets at most
    // half the cores, so together they stay near the core count. Only ever lowers the limit.
    const int half = std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
    MLModel::setIntraOpThreadLimit(std::min(MLModel::intraOpThreadLimit(), half));

    ModelLoadOptions options;
    options.variant = "offline";
    options.config = DownloadConfig::defaults();
    options.progressHandler = progressHandler;
    namespace Names = ModelNames::OfflineDiarizer;
    const std::vector<std::string> group{std::string(Names::segmentationFile), std::string(Names::embeddingFile),
                                         std::string(Names::pldaRhoFile)};
    auto loaded = ModelHub::loadModels(Repo::diarizer, group, folder, units, options);
    if (!loaded) return std::unexpected(OfflineDiarizerModelsError{std::move(loaded.error())});
    OfflineDiarizerModels models;
    const std::pair<std::string_view, std::shared_ptr<MLModel>*> wanted[] = {
        {Names::segmentation, &models.segmentationModel},
        {Names::embedding, &models.embeddingModel},
        {Names::pldaRho, &models.pldaRhoModel},
    };
    for (const auto& [name, slot] : wanted) {
        const auto found = loaded->find(std::string(name) + ".mlmodelc");
        if (found == loaded->end())
            return std::unexpected(OfflineDiarizerModelsError{OfflineDiarizationError::modelNotLoaded(std::string(name))});
        *slot = found->second;
    }

    auto fbank = ModelHub::loadModels(Repo::diarizer, {std::string(Names::fbankFile)}, folder, MLComputeUnits::cpuOnly,
                                      options);
    if (!fbank) return std::unexpected(OfflineDiarizerModelsError{std::move(fbank.error())});
    const auto found = fbank->find(std::string(Names::fbankFile));
    if (found == fbank->end())
        return std::unexpected(OfflineDiarizerModelsError{OfflineDiarizationError::modelNotLoaded("FBank")});
    models.fbankModel = found->second;

    auto psi = loadPLDAPsi(folder);
    if (!psi) return std::unexpected(OfflineDiarizerModelsError{std::move(psi.error())});
    models.pldaPsi = std::move(*psi);
    models.compilationDuration = std::chrono::duration<double>(Clock::now() - start).count();
    logger.info("Offline diarization models ready (compile: " + numbertext::fixed(models.compilationDuration, 3)
                + "s, computeUnits: segmentation/embedding/plda=" + std::string(unitsName(units))
                + ", fbank=.cpuOnly)");
    return models;
}

std::expected<std::vector<double>, OfflineDiarizationError>
OfflineDiarizerModels::loadPLDAPsi(const std::filesystem::path& folder)
{
    const std::array candidates{folder / "plda-parameters.json", folder / "speaker-diarization" / "plda-parameters.json",
                                folder / "speaker-diarization-coreml" / "plda-parameters.json",
                                folder / "speaker-diarization-offline" / "plda-parameters.json"};
    const std::filesystem::path* chosen = nullptr;
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) {
            chosen = &candidate;
            break;
        }
    }
    if (!chosen) return std::unexpected(OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + folder.string()));

    std::ifstream file(*chosen, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file.good() && !file.eof())
        return std::unexpected(OfflineDiarizationError::processingFailed("Failed to read " + chosen->string()));
    const auto document = vocalbrook::parseJson(text.str());
    if (document.is_discarded())
        return std::unexpected(OfflineDiarizationError::processingFailed(chosen->string() + " is not valid JSON"));

    const auto undecodable = std::unexpected(OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"));
    if (!document.is_object()) return undecodable;
    const auto tensors = document.find("tensors");
    if (tensors == document.end() || !tensors->is_object()) return undecodable;
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) return undecodable;
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string()) return undecodable;
    const auto bytes = decodeBase64(data->get_ref<const std::string&>());
    if (!bytes) return undecodable;
    if (bytes->size() < 4) return std::unexpected(OfflineDiarizationError::processingFailed("PLDA psi tensor is empty"));

    std::vector<double> values;
    for (std::size_t offset = 0; offset + 4 <= bytes->size(); offset += 4) {
        std::uint32_t bits = 0;
        for (int b = 3; b >= 0; --b) bits = (bits << 8) | (*bytes)[offset + static_cast<std::size_t>(b)];
        values.push_back(static_cast<double>(std::bit_cast<float>(bits)));
    }
    // VBx needs one variance per rho dimension; anything else would cluster with made-up variances.
    if (values.size() != psiLength)
        return std::unexpected(OfflineDiarizationError::processingFailed(
            "PLDA psi tensor has " + std::to_string(values.size()) + " values, expected " + std::to_string(psiLength)));
    return values;
}

}  // namespace vocalbrook
