#pragma once

// The Kokoro repository as the hub serves it, stage folders that are current or stale, and a
// test hub of Debian's nginx.
#include "Support/NginxHubFixture.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedConstants.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace kokorotest {

inline constexpr const char* kRepo = "BrookInference/kokoro-82m-coreml";
inline constexpr std::size_t kVoicePackBytes = 522240;

// A stage folder's description: flexible (a -1 size) or fixed.
inline std::string stageDescription(bool flexible, const std::string& tag = "")
{
    const nlohmann::json document{
        {"formatVersion", 1},
        {"inputs", {{{"name", "x"}, {"type", "multiArray"}, {"dataType", "float32"},
                     {"shape", flexible ? std::vector<int>{1, -1} : std::vector<int>{1, 8}}}}},
        {"outputs", {{{"name", "y"}, {"type", "multiArray"}, {"dataType", "float32"}}}},
        {"metadata", {{"tag", tag}}}};
    return document.dump();
}

inline std::string voicePack(float seed, std::size_t bytes = kVoicePackBytes)
{
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        const float value = seed + static_cast<float>(i / 4) * 1e-4F;
        std::memcpy(data.data() + i, &value, 4);
    }
    return data;
}

inline std::string voicePackJson(float seed, int rows = 510)
{
    nlohmann::json document = nlohmann::json::object();
    for (int row = 1; row <= rows; ++row) {
        std::vector<float> values(256);
        for (int col = 0; col < 256; ++col) values[static_cast<std::size_t>(col)] = seed + static_cast<float>((row - 1) * 256 + col) * 1e-4F;
        document[std::to_string(row)] = values;
    }
    return document.dump();
}

// The files of one variant folder ("ANE", "ANE-zh", "ANE-ja") with every stage current or not.
inline std::map<std::string, std::string> variantFiles(const std::string& sub, bool flexible = true,
                                                       const std::string& tag = "hub")
{
    std::map<std::string, std::string> files;
    for (const std::string& stage : vocalbrook::ModelNames::DozuraZed::requiredCoreMLModels()) {
        files[sub + "/" + stage + "/coremldata.bin"] = stageDescription(flexible, tag);
        files[sub + "/" + stage + "/model.onnx"] = "graph of " + stage;
    }
    files[sub + "/vocab.json"] = R"({"a":1,"b":2})";
    if (sub == "ANE") files["ANE/af_heart.bin"] = voicePack(0.5F);
    if (sub == "ANE-zh") {
        files["ANE-zh/voices/zf_001.bin"] = voicePack(0.25F);
        files["ANE-zh/g2pw/g2pw.mlmodelc/coremldata.bin"] = stageDescription(true);
    }
    if (sub == "ANE-ja") files["ANE-ja/voices/jf_alpha.bin"] = voicePack(0.75F);
    return files;
}

inline void writeStage(const std::filesystem::path& bundle, bool flexible, const std::string& tag = "local")
{
    hubtest::writeFile(bundle / "coremldata.bin", stageDescription(flexible, tag));
    hubtest::writeFile(bundle / "model.onnx", "local graph");
}

// A whole local variant folder, every stage current unless `flexible` is false.
inline void writeLocalRepository(const std::filesystem::path& folder, const std::string& sub, bool flexible = true)
{
    for (const auto& [path, bytes] : variantFiles(sub, flexible, "local")) {
        hubtest::writeFile(folder / path.substr(sub.size() + 1), bytes);
    }
}

inline std::string stageTag(const std::filesystem::path& bundle)
{
    const auto document = nlohmann::json::parse(hubtest::readFile(bundle / "coremldata.bin"), nullptr, false);
    if (document.is_discarded()) return "";
    return document["metadata"].value("tag", "");
}

}  // namespace kokorotest
