#pragma once

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "Vocalbrook/Shared/Download/Repo.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <array>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

enum class CtcModelVariant {
    ctc110m,
    ctc06b,
};

inline constexpr std::array<CtcModelVariant, 2> allCtcModelVariants{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};

std::string_view rawValue(CtcModelVariant variant) noexcept;  // "ctc110m", "ctc06b"
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw) noexcept;  // case-sensitive
std::string_view displayName(CtcModelVariant variant) noexcept;
Repo ctcModelRepo(CtcModelVariant variant) noexcept;

// The CTC keyword models: a mel-spectrogram model and an encoder with its CTC head, with the
// token vocabulary. Carries no blank id: whoever builds a spotter passes it.
struct CtcModels {
    std::shared_ptr<MLModel> melSpectrogram;
    std::shared_ptr<MLModel> encoder;
    MLModelConfiguration configuration{};
    std::map<int, std::string> vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    // <models directory>/<the variant's repository folder>.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    static MLModelConfiguration defaultConfiguration();
    static bool modelsExist(const std::filesystem::path& folder);

    // Makes sure the variant's files are in the cache; returns the variant's folder. Blocking.
    static std::expected<std::filesystem::path, AsrModelsError>
    download(const std::optional<std::filesystem::path>& folder, CtcModelVariant variant, bool force = false);
    // Through the model hub, fetching what is missing: models from the sibling folder named
    // after the repository, the vocabulary from `folder`.
    static std::expected<CtcModels, AsrModelsError> load(const std::filesystem::path& folder, CtcModelVariant variant);
    // From `folder` alone, never touching the network.
    static std::expected<CtcModels, AsrModelsError> loadDirect(const std::filesystem::path& folder,
                                                               CtcModelVariant variant);
    static std::expected<CtcModels, AsrModelsError>
    downloadAndLoad(const std::optional<std::filesystem::path>& folder, CtcModelVariant variant);
    static std::expected<std::map<int, std::string>, AsrModelsError> loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace vocalbrook
