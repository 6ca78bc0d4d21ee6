#include "Vocalbrook/Shared/Download/ModelAssembly.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/Shared/OnnxProgram.h"
#include "Vocalbrook/Shared/PldaModel.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <bit>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The layout problems a fresh download can fix: the loader purges and fetches again.
constexpr int kCorruptFile = 259;
constexpr std::string_view kStagingFolderName = ".assembly-staging";

const AppLogger& assemblyLogger()
{
    static const AppLogger assemblyLogger("ModelAssembly");
    return assemblyLogger;
}

DownloadError corrupt(const fs::path& path, std::string description)
{
    return DownloadError::invalidModelLayout(kCorruptFile, path.string(), std::move(description));
}

DownloadError fileError(std::string operation, const fs::path& path, const std::error_code& code)
{
    return DownloadError::fileSystemError(std::move(operation), path.string(), code);
}

std::expected<std::string, DownloadError> readTextFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(corrupt(path, "cannot be read"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Write to a temporary, flush it to disk, rename over the target.
std::expected<void, DownloadError> writeDurably(const fs::path& path, std::string_view content)
{
    const fs::path temporary = path.string() + ".tmp";
    {
        struct FileCloser {
            void operator()(std::FILE* file) const noexcept { std::fclose(file); }
        };
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
        if (!file) return std::unexpected(DownloadError::fileSystemError("write", temporary.string(), errno));
        if (std::fwrite(content.data(), 1, content.size(), file.get()) != content.size() || std::fflush(file.get()) != 0
            || ::fsync(::fileno(file.get())) != 0) {
            return std::unexpected(DownloadError::fileSystemError("write", temporary.string(), errno));
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) return std::unexpected(fileError("rename", temporary, error));
    return {};
}

// The published files are large: a hard link costs nothing and a copy only where links fail.
std::expected<void, DownloadError> placeFile(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    fs::create_hard_link(source, destination, error);
    if (!error) return {};
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected(fileError("copy", source, error));
    return {};
}

json feature(std::string name, std::string_view type, std::vector<std::int64_t> shape = {})
{
    json entry{{"name", std::move(name)}, {"type", "multiArray"}, {"dataType", type}};
    if (!shape.empty()) entry["shape"] = shape;
    return entry;
}

json batchedFeature(std::string name, std::vector<std::int64_t> shape)
{
    json entry = feature(std::move(name), "float32", shape);
    json ranges = json::array();
    for (std::size_t i = 0; i < shape.size(); ++i) {
        ranges.push_back(i == 0 ? json::array({1, 32}) : json::array({shape[i], shape[i]}));
    }
    entry["sizeRanges"] = ranges;
    return entry;
}

// A compiled model folder: the description, and the graph when there is one.
std::expected<void, DownloadError> writeFolder(const fs::path& folder, const json& description,
                                               const fs::path* graph = nullptr)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(fileError("create the folder", folder, error));
    if (graph) {
        if (auto placed = placeFile(*graph, folder / MLModel::programFileName); !placed) return placed;
    }
    json document = description;
    document["formatVersion"] = 1;
    return writeDurably(folder / MLModel::descriptionFileName, document.dump(2));
}

// The graph's own input and output names, in declaration order.
std::expected<std::pair<std::vector<std::string>, std::vector<std::string>>, DownloadError>
graphSignature(const fs::path& graph)
{
    auto program = OnnxProgram::load(graph, {}, 1);
    if (!program) return std::unexpected(corrupt(graph, "not a loadable graph: " + program.error().userMessage()));
    return std::pair{(*program)->inputFeatureNames(), (*program)->outputFeatureNames()};
}

// "piece id" per line; the piece may itself hold spaces, the id is the last field.
std::expected<std::map<int, std::string>, DownloadError> piecesOfTokenList(const fs::path& file)
{
    auto text = readTextFile(file);
    if (!text) return std::unexpected(text.error());
    std::map<int, std::string> pieces;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto space = line.rfind(' ');
        if (line.empty() || space == std::string::npos) continue;
        try {
            pieces[std::stoi(line.substr(space + 1))] = line.substr(0, space);
        } catch (const std::exception&) {
            return std::unexpected(corrupt(file, "a line without a token id"));
        }
    }
    return pieces;
}

std::expected<void, DownloadError> writeVocabulary(const fs::path& tokens, const fs::path& destination,
                                                   int vocabularySize)
{
    const auto pieces = piecesOfTokenList(tokens);
    if (!pieces) return std::unexpected(pieces.error());
    json vocabulary = json::object();
    for (const auto& [id, piece] : *pieces) {
        if (id < 0 || id >= vocabularySize) continue;  // the blank and anything after it
        vocabulary[std::to_string(id)] = piece;
    }
    if (vocabulary.size() != static_cast<std::size_t>(vocabularySize)) {
        return std::unexpected(corrupt(tokens, "lists " + std::to_string(vocabulary.size()) + " of the "
                                                   + std::to_string(vocabularySize) + " tokens before the blank"));
    }
    return writeDurably(destination, vocabulary.dump());
}

std::expected<void, DownloadError> assembleParakeet(const fs::path& repositoryFolder, const fs::path& staging,
                                                    const PublicModelSet& set)
{
    const PublicSource& source = set.sources.at(0);
    const fs::path encoder = ModelAssembly::sourceFile(repositoryFolder, source, "encoder.int8.onnx");
    const fs::path decoder = ModelAssembly::sourceFile(repositoryFolder, source, "decoder.int8.onnx");
    const fs::path joiner = ModelAssembly::sourceFile(repositoryFolder, source, "joiner.int8.onnx");
    constexpr std::int64_t melBins = 128;
    constexpr std::int64_t encoderWidth = 1024;
    constexpr std::int64_t predictorWidth = 640;
    constexpr std::int64_t durationCount = 5;

    // The export's front end: 128 Slaney mel bands of a 512-point transform over 25 ms Hann
    // windows every 10 ms, pre-emphasis 0.97, log with a 2^-24 floor, each band normalised over
    // the valid frames.
    const json preprocessor{
        {"inputs", {feature("audio_signal", "float32", {1, -1}), feature("audio_length", "int32", {1})}},
        {"outputs", {feature("mel", "float32", {1, melBins, -1}), feature("mel_length", "int32", {1})}},
        {"program",
         {{"builtin", "logMel"},
          {"parameters",
           {{"nMels", melBins}, {"nFFT", 512}, {"winLength", 400}, {"hopLength", 160}, {"preemph", 0.97},
            {"normalize", "perFeature"}}}}},
        {"metadata", {{"shortDescription", "log-mel front end of the Parakeet TDT export"}}}};
    if (auto written = writeFolder(staging / ModelNames::ASR::preprocessorFile, preprocessor); !written) return written;

    const json encoderDescription{
        {"inputs", {feature("mel", "float32", {1, melBins, -1}), feature("mel_length", "int32", {1})}},
        {"outputs", {feature("encoder", "float32", {1, encoderWidth, -1}), feature("encoder_length", "int32", {1})}},
        {"graphNames",
         {{"mel", "audio_signal"}, {"mel_length", "length"}, {"encoder", "outputs"}, {"encoder_length", "encoded_lengths"}}},
        {"metadata", {{"shortDescription", "Parakeet TDT encoder, int8"}}}};
    if (auto written = writeFolder(staging / ModelNames::ASR::encoderFile, encoderDescription, &encoder); !written)
        return written;

    // The decoder's and joiner's tensor names differ between exports; their order does not.
    auto decoderNames = graphSignature(decoder);
    if (!decoderNames) return std::unexpected(decoderNames.error());
    const auto& [decoderIn, decoderOut] = *decoderNames;
    if (decoderIn.size() != 4 || decoderOut.size() != 4)
        return std::unexpected(corrupt(decoder, "the decoder takes and gives four tensors"));
    const std::vector<std::int64_t> state{2, 1, predictorWidth};
    const json decoderDescription{
        {"inputs",
         {feature("targets", "int32", {1, 1}), feature("target_length", "int32", {1}), feature("h_in", "float32", state),
          feature("c_in", "float32", state)}},
        {"outputs",
         {feature("decoder", "float32", {1, predictorWidth, 1}), feature("h_out", "float32", state),
          feature("c_out", "float32", state)}},
        {"graphNames",
         {{"targets", decoderIn[0]}, {"target_length", decoderIn[1]}, {"h_in", decoderIn[2]}, {"c_in", decoderIn[3]},
          {"decoder", decoderOut[0]}, {"h_out", decoderOut[2]}, {"c_out", decoderOut[3]}}},
        {"metadata", {{"shortDescription", "Parakeet TDT prediction network"}}}};
    if (auto written = writeFolder(staging / ModelNames::ASR::decoderFile, decoderDescription, &decoder); !written)
        return written;

    auto joinerNames = graphSignature(joiner);
    if (!joinerNames) return std::unexpected(joinerNames.error());
    const auto& [joinerIn, joinerOut] = *joinerNames;
    if (joinerIn.size() != 2 || joinerOut.size() != 1)
        return std::unexpected(corrupt(joiner, "the joiner takes two tensors and gives one"));
    const json jointDescription{
        {"inputs",
         {feature("encoder_step", "float32", {1, encoderWidth, 1}), feature("decoder_step", "float32", {1, predictorWidth, 1})}},
        {"outputs",
         {feature("token_id", "int32", {1, 1, 1}), feature("token_prob", "float32", {1, 1, 1}),
          feature("duration", "int32", {1, 1, 1})}},
        {"graphNames", {{"encoder_step", joinerIn[0]}, {"decoder_step", joinerIn[1]}}},
        {"program",
         {{"builtin", "jointDecision"},
          {"parameters",
           {{"logits", joinerOut[0]}, {"tokenCount", set.vocabularySize + 1}, {"durationCount", durationCount}}}}},
        {"metadata", {{"shortDescription", "Parakeet TDT joiner with its decision step"}}}};
    if (auto written = writeFolder(staging / set.jointFolder, jointDescription, &joiner); !written) return written;

    return writeVocabulary(ModelAssembly::sourceFile(repositoryFolder, source, "tokens.txt"),
                           staging / ModelNames::ASR::vocabularyFile, set.vocabularySize);
}

// psi as the offline diarizer reads it: little-endian float32 in Base64.
std::string pldaParametersDocument(const std::vector<float>& psi)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    for (const float value : psi) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((bits >> (8 * b)) & 0xFF));
    }
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        text.push_back(alphabet[(group >> 18) & 63]);
        text.push_back(alphabet[(group >> 12) & 63]);
        text.push_back(i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=');
        text.push_back(i + 2 < bytes.size() ? alphabet[group & 63] : '=');
    }
    return json{{"tensors", {{"psi", {{"dtype", "float32"}, {"shape", {psi.size()}}, {"data_base64", text}}}}}}.dump();
}

std::expected<void, DownloadError> assembleOfflineDiarizer(const fs::path& repositoryFolder, const fs::path& staging,
                                                           const PublicModelSet& set)
{
    namespace Names = ModelNames::OfflineDiarizer;
    const fs::path segmentation = ModelAssembly::sourceFile(repositoryFolder, set.sources.at(0), "onnx/model.onnx");
    const fs::path embedding = ModelAssembly::sourceFile(repositoryFolder, set.sources.at(1), "onnx/model.onnx");
    const fs::path plda = ModelAssembly::sourceFile(repositoryFolder, set.sources.at(2), "plda/plda.npz");
    const fs::path transform = ModelAssembly::sourceFile(repositoryFolder, set.sources.at(2), "plda/xvec_transform.npz");
    constexpr std::int64_t windowSamples = 160000;
    constexpr std::int64_t segmentationFrames = 589;

    const json segmentationDescription{
        {"inputs", {batchedFeature("audio", {1, 1, windowSamples})}},
        {"outputs", {feature("log_probs", "float32")}},
        {"graphNames", {{"audio", "input_values"}, {"log_probs", "logits"}}},
        {"metadata", {{"shortDescription", "powerset speaker segmentation 3.0"}}}};
    if (auto written = writeFolder(staging / Names::segmentationFile, segmentationDescription, &segmentation); !written)
        return written;

    // WeSpeaker's front end: Kaldi filter-bank energies of 16-bit-scaled samples, Hamming window,
    // mean-normalised over the window.
    const json fbankDescription{
        {"inputs", {batchedFeature("audio", {1, 1, windowSamples})}},
        {"outputs", {feature("fbank_features", "float32", {1, -1, 80})}},
        {"program",
         {{"builtin", "filterBank"},
          {"parameters",
           {{"numMelBins", 80}, {"frameLengthMs", 25.0}, {"frameShiftMs", 10.0}, {"window", "hamming"},
            {"inputScale", 32768.0}, {"subtractMean", true}}}}},
        {"metadata", {{"shortDescription", "Kaldi-style filter bank for the speaker embedding"}}}};
    if (auto written = writeFolder(staging / Names::fbankFile, fbankDescription); !written) return written;

    const json embeddingDescription{
        {"inputs",
         {feature("fbank_features", "float32", {1, -1, 80}), feature("weights", "float32", {1, segmentationFrames})}},
        {"outputs", {feature("embedding", "float32", {1, 256})}},
        {"program",
         {{"builtin", "maskedEmbedding"}, {"parameters", {{"features", "feats"}, {"embedding", "embs"}}}}},
        {"metadata", {{"shortDescription", "WeSpeaker ResNet34 over the frames a speaker is active in"}}}};
    if (auto written = writeFolder(staging / Names::embeddingFile, embeddingDescription, &embedding); !written)
        return written;

    const fs::path pldaFolder = staging / Names::pldaRhoFile;
    const json pldaDescription{{"inputs", {batchedFeature("embeddings", {1, 256})}},
                               {"outputs", {feature("rho", "float32")}},
                               {"program", {{"builtin", "plda"}, {"parameters", json::object()}}},
                               {"metadata", {{"shortDescription", "x-vector transform and PLDA projection"}}}};
    if (auto written = writeFolder(pldaFolder, pldaDescription); !written) return written;
    if (auto placed = placeFile(plda, pldaFolder / PldaModel::pldaFileName); !placed) return placed;
    if (auto placed = placeFile(transform, pldaFolder / PldaModel::transformFileName); !placed) return placed;

    auto model = PldaModel::load(pldaFolder / PldaModel::pldaFileName, pldaFolder / PldaModel::transformFileName);
    if (!model) return std::unexpected(corrupt(plda, model.error().userMessage()));
    return writeDurably(staging / Names::pldaParameters, pldaParametersDocument(model->psi()));
}

// CAM++ (3D-Speaker): Kaldi filter-bank energies of samples in [-1, 1] (the engine hands over
// 16-bit-scaled ones), povey window, mean removed over the utterance; then the network.
std::expected<void, DownloadError> assembleCampPlus(const fs::path& repositoryFolder, const fs::path& staging,
                                                    const PublicModelSet& set)
{
    namespace Names = ModelNames::CampPlus;
    const PublicSource& source = set.sources.at(0);
    const fs::path network = ModelAssembly::sourceFile(repositoryFolder, source, source.files.at(0));
    const json preprocessorDescription{
        {"inputs", {feature("waveform", "float32", {1, -1})}},
        {"outputs", {feature("features", "float32", {1, -1, 80})}},
        {"program",
         {{"builtin", "filterBank"},
          {"parameters",
           {{"numMelBins", 80}, {"frameLengthMs", 25.0}, {"frameShiftMs", 10.0}, {"window", "povey"},
            {"inputScale", 1.0 / 32768.0}, {"subtractMean", true}}}}},
        {"metadata", {{"shortDescription", "Kaldi-style filter bank for CAM++"}}}};
    if (auto written = writeFolder(staging / Names::preprocessorFile, preprocessorDescription); !written) return written;
    const json networkDescription{{"inputs", {feature("feats", "float32", {1, -1, 80})}},
                                  {"outputs", {feature("embedding", "float32", {1, 192})}},
                                  {"graphNames", {{"feats", "x"}}},
                                  {"metadata", {{"shortDescription", "CAM++ speaker embedding (3D-Speaker)"}}}};
    return writeFolder(staging / Names::modelFile, networkDescription, &network);
}

// FSMN voice activity (FunASR): Hamming-window filter bank of 16-bit-scaled samples, five frames
// stacked per 10 ms, normalised with the release's vad.mvn; then the scorer, whose four caches
// are declared so the engine can start them at zero.
std::expected<void, DownloadError> assembleFsmnVad(const fs::path& repositoryFolder, const fs::path& staging,
                                                   const PublicModelSet& set)
{
    namespace Names = ModelNames::FsmnVad;
    const PublicSource& source = set.sources.at(0);
    const fs::path scorer = ModelAssembly::sourceFile(repositoryFolder, source, "model.onnx");
    const fs::path cmvn = ModelAssembly::sourceFile(repositoryFolder, source, "vad.mvn");
    const fs::path preprocessorFolder = staging / Names::preprocessorFile;
    const json preprocessorDescription{
        {"inputs", {feature("waveform", "float32", {1, -1})}},
        {"outputs", {feature("features", "float32", {1, -1, 400})}},
        {"program",
         {{"builtin", "filterBank"},
          {"parameters",
           {{"numMelBins", 80}, {"frameLengthMs", 25.0}, {"frameShiftMs", 10.0}, {"window", "hamming"},
            {"lfrWindow", 5}, {"lfrShift", 1}, {"cmvnFile", "vad.mvn"}}}}},
        {"metadata", {{"shortDescription", "FSMN-VAD filter bank with LFR and CMVN"}}}};
    if (auto written = writeFolder(preprocessorFolder, preprocessorDescription); !written) return written;
    if (auto placed = placeFile(cmvn, preprocessorFolder / "vad.mvn"); !placed) return placed;
    json inputs = json::array({feature("feats", "float32", {1, -1, 400})});
    for (int i = 0; i < 4; ++i) inputs.push_back(feature("in_cache" + std::to_string(i), "float32", {1, 128, 19, 1}));
    const json scorerDescription{{"inputs", inputs},
                                 {"outputs", {feature("scores", "float32", {1, -1, 248})}},
                                 {"graphNames", {{"feats", "speech"}, {"scores", "logits"}}},
                                 {"metadata", {{"shortDescription", "FSMN voice-activity scorer (FunASR)"}}}};
    return writeFolder(staging / Names::scorerFile, scorerDescription, &scorer);
}

// "1.5,-2,3e-1": the export's metadata lists.
std::optional<std::vector<float>> floatsOfText(const std::string& text)
{
    std::vector<float> values;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        char* end = nullptr;
        const float value = std::strtof(item.c_str(), &end);
        if (end == item.c_str() || !std::isfinite(value)) return std::nullopt;
        values.push_back(value);
    }
    return values;
}

std::expected<void, DownloadError> assembleSenseVoice(const fs::path& repositoryFolder, const fs::path& staging,
                                                      const PublicModelSet& set)
{
    namespace Names = ModelNames::SenseVoice;
    const PublicSource& source = set.sources.at(0);
    const fs::path graph = ModelAssembly::sourceFile(repositoryFolder, source, source.files.at(0));
    const fs::path tokens = ModelAssembly::sourceFile(repositoryFolder, source, "tokens.txt");
    constexpr std::int64_t melBins = 80;

    // The export keeps its front end's settings in the graph's metadata.
    auto metadata = OnnxProgram::customMetadata(graph);
    if (!metadata) return std::unexpected(corrupt(graph, "not a loadable graph: " + metadata.error().userMessage()));
    const auto entry = [&](const char* key) -> std::string {
        const auto found = metadata->find(key);
        return found == metadata->end() ? std::string() : found->second;
    };
    int window = 0;
    int shift = 0;
    try {
        window = std::stoi(entry("lfr_window_size"));
        shift = std::stoi(entry("lfr_window_shift"));
    } catch (const std::exception&) {
        return std::unexpected(corrupt(graph, "has no low-frame-rate settings in its metadata"));
    }
    const auto negativeMean = floatsOfText(entry("neg_mean"));
    const auto inverseDeviation = floatsOfText(entry("inv_stddev"));
    const auto width = static_cast<std::size_t>(melBins * window);
    if (window < 1 || shift < 1 || !negativeMean || !inverseDeviation || negativeMean->size() != width
        || inverseDeviation->size() != width) {
        return std::unexpected(corrupt(graph, "has no usable CMVN for frames of " + std::to_string(width) + " values"));
    }
    // Kaldi filter-bank energies of 16-bit-scaled samples (the manager scales them), Hamming,
    // 25 ms every 10 ms, no dither; stacked at the low frame rate, then normalised.
    const json preprocessor{
        {"inputs", {feature("waveform", "float32", {1, -1})}},
        {"outputs", {feature("features", "float32", {1, -1, static_cast<std::int64_t>(width)})}},
        {"program",
         {{"builtin", "filterBank"},
          {"parameters",
           {{"numMelBins", melBins}, {"frameLengthMs", 25.0}, {"frameShiftMs", 10.0}, {"window", "hamming"},
            {"lfrWindow", window}, {"lfrShift", shift}, {"cmvnShift", *negativeMean}, {"cmvnScale", *inverseDeviation}}}}},
        {"metadata", {{"shortDescription", "SenseVoice filter-bank front end"}}}};
    if (auto written = writeFolder(staging / Names::preprocessorFile, preprocessor); !written) return written;

    const json encoder{
        {"inputs",
         {feature("speech", "float32", {1, -1, static_cast<std::int64_t>(width)}), feature("speech_lengths", "int32", {1}),
          feature("language", "int32", {1}), feature("textnorm", "int32", {1})}},
        {"outputs", {feature("ctc_logits", "float32", {1, -1, -1})}},
        {"graphNames", {{"speech", "x"}, {"speech_lengths", "x_length"}, {"textnorm", "text_norm"}, {"ctc_logits", "logits"}}},
        {"metadata", {{"shortDescription", "SenseVoice-small encoder with its CTC head"}}}};
    if (auto written = writeFolder(staging / set.encoderFolder, encoder, &graph); !written) return written;

    // Every piece, the blank (0) included.
    const auto pieces = piecesOfTokenList(tokens);
    if (!pieces) return std::unexpected(pieces.error());
    json vocabulary = json::object();
    for (const auto& [id, piece] : *pieces) vocabulary[std::to_string(id)] = piece;
    if (vocabulary.empty()) return std::unexpected(corrupt(tokens, "lists no token"));
    return writeDurably(staging / "vocab.json", vocabulary.dump());
}

// Kokoro as one graph (token ids, the voice's style row and the speed to the waveform), the
// phoneme-to-id map of its tokenizer as vocab.json, and each voice pack where the engine's
// downloader looks for it. Every file after the graph and the tokenizer is a voice pack.
std::expected<void, DownloadError> assembleKokoroOneGraph(const fs::path& repositoryFolder, const fs::path& staging,
                                                          const PublicModelSet& set)
{
    const PublicSource& source = set.sources.at(0);
    const fs::path graph = ModelAssembly::sourceFile(repositoryFolder, source, source.files.at(0));
    const fs::path tokenizer = ModelAssembly::sourceFile(repositoryFolder, source, source.files.at(1));
    const json description{
        {"inputs",
         {feature("input_ids", "int32", {1, -1}), feature("style", "float32", {1, 256}), feature("speed", "float32", {1})}},
        {"outputs", {feature("waveform", "float32")}},
        {"graphNames", {{"input_ids", "input_ids"}, {"style", "style"}, {"speed", "speed"}, {"waveform", "waveform"}}},
        {"metadata", {{"shortDescription", "Kokoro-82M v1.0 in one graph"}}}};
    if (auto written = writeFolder(staging / "Kokoro.mlmodelc", description, &graph); !written) return written;

    auto text = readTextFile(tokenizer);
    if (!text) return std::unexpected(text.error());
    const json document = vocalbrook::parseJson(*text);
    if (document.is_discarded() || !document.contains("model") || !document["model"].contains("vocab")
        || !document["model"]["vocab"].is_object()) {
        return std::unexpected(corrupt(tokenizer, "has no phoneme map"));
    }
    json vocabulary = json::object();
    for (const auto& [phoneme, id] : document["model"]["vocab"].items()) {
        if (!id.is_number_integer()) return std::unexpected(corrupt(tokenizer, "maps a phoneme to no integer id"));
        vocabulary[phoneme] = id;
    }
    if (vocabulary.empty()) return std::unexpected(corrupt(tokenizer, "maps no phoneme"));
    if (auto written = writeDurably(staging / "vocab.json", vocabulary.dump()); !written) return written;

    const fs::path voices = set.voicesFolder.empty() ? staging : staging / set.voicesFolder;
    std::error_code error;
    fs::create_directories(voices, error);
    if (error) return std::unexpected(fileError("create the folder", voices, error));
    for (std::size_t i = 2; i < source.files.size(); ++i) {
        const fs::path pack = ModelAssembly::sourceFile(repositoryFolder, source, source.files[i]);
        if (auto placed = placeFile(pack, voices / fs::path(source.files[i]).filename()); !placed) return placed;
    }
    return {};
}

// Supertonic-3's four graphs as the folders of its base variant: text ids go in as int32 (the
// graphs take int64), and the vocoder's "wav_tts" is the engine's "wav".
std::expected<void, DownloadError> assembleSupertonicGraphs(const fs::path& repositoryFolder, const fs::path& staging,
                                                            const PublicModelSet& set)
{
    namespace Names = ModelNames::Supertonic3;
    const PublicSource& source = set.sources.at(0);
    const auto graph = [&](std::size_t index) { return ModelAssembly::sourceFile(repositoryFolder, source, source.files.at(index)); };
    const json text{feature("text_ids", "int32", {1, -1}), feature("text_mask", "float32", {1, 1, -1})};
    const auto with = [](json list, std::initializer_list<json> more) {
        for (const json& entry : more) list.push_back(entry);
        return list;
    };
    const json textEncoder{{"inputs", with(text, {feature("style_ttl", "float32", {1, 50, 256})})},
                           {"outputs", {feature("text_emb", "float32", {1, 256, -1})}},
                           {"metadata", {{"shortDescription", "Supertonic-3 text encoder"}}}};
    const fs::path textEncoderGraph = graph(0);
    if (auto written = writeFolder(staging / Names::textEncoderFile, textEncoder, &textEncoderGraph); !written) return written;
    const json durationPredictor{{"inputs", with(text, {feature("style_dp", "float32", {1, 8, 16})})},
                                 {"outputs", {feature("duration", "float32", {1})}},
                                 {"metadata", {{"shortDescription", "Supertonic-3 duration predictor"}}}};
    const fs::path durationGraph = graph(1);
    if (auto written = writeFolder(staging / Names::durationPredictorFile, durationPredictor, &durationGraph); !written)
        return written;
    const json vectorEstimator{
        {"inputs",
         {feature("noisy_latent", "float32", {1, -1, -1}), feature("text_emb", "float32", {1, 256, -1}),
          feature("style_ttl", "float32", {1, 50, 256}), feature("latent_mask", "float32", {1, 1, -1}),
          feature("text_mask", "float32", {1, 1, -1}), feature("current_step", "float32", {1}),
          feature("total_step", "float32", {1})}},
        {"outputs", {feature("denoised_latent", "float32", {1, -1, -1})}},
        {"metadata", {{"shortDescription", "Supertonic-3 vector estimator"}}}};
    const fs::path estimatorGraph = graph(2);
    if (auto written = writeFolder(staging / Names::vectorEstimatorFile(), vectorEstimator, &estimatorGraph); !written)
        return written;
    const json vocoder{{"inputs", {feature("latent", "float32", {1, -1, -1})}},
                       {"outputs", {feature("wav", "float32", {1, -1})}},
                       {"graphNames", {{"wav", "wav_tts"}}},
                       {"metadata", {{"shortDescription", "Supertonic-3 vocoder"}}}};
    const fs::path vocoderGraph = graph(3);
    if (auto written = writeFolder(staging / Names::vocoderFile, vocoder, &vocoderGraph); !written) return written;
    if (auto placed = placeFile(graph(4), staging / Names::configFile); !placed) return placed;
    return placeFile(graph(5), staging / Names::unicodeIndexerFile);
}

// The pieces of a Hugging Face tokenizer.json by id: a BPE model's map, a Unigram model's list,
// and the added tokens.
std::expected<std::map<int, std::string>, DownloadError> piecesOfTokenizer(const fs::path& file)
{
    auto text = readTextFile(file);
    if (!text) return std::unexpected(text.error());
    const json document = vocalbrook::parseJson(*text);
    if (document.is_discarded() || !document.is_object() || !document.contains("model") || !document["model"].is_object()
        || !document["model"].contains("vocab")) {
        return std::unexpected(corrupt(file, "has no vocabulary"));
    }
    std::map<int, std::string> pieces;
    const json& vocab = document["model"]["vocab"];
    if (vocab.is_object()) {
        for (const auto& [piece, id] : vocab.items()) {
            if (id.is_number_integer()) pieces[id.get<int>()] = piece;
        }
    } else if (vocab.is_array()) {
        for (std::size_t id = 0; id < vocab.size(); ++id) {
            if (vocab[id].is_array() && !vocab[id].empty() && vocab[id][0].is_string())
                pieces[static_cast<int>(id)] = vocab[id][0].get<std::string>();
        }
    }
    if (document.contains("added_tokens") && document["added_tokens"].is_array()) {
        for (const json& token : document["added_tokens"]) {
            if (token.is_object() && token.contains("id") && token["id"].is_number_integer() && token.contains("content")
                && token["content"].is_string()) {
                pieces[token["id"].get<int>()] = token["content"].get<std::string>();
            }
        }
    }
    return pieces;
}

// Where a UTF-8 piece may be split: after each whole character but the last.
std::vector<std::size_t> characterBoundaries(const std::string& piece)
{
    std::vector<std::size_t> boundaries;
    for (std::size_t i = 1; i < piece.size(); ++i) {
        if ((static_cast<unsigned char>(piece[i]) & 0xC0) != 0x80) boundaries.push_back(i);
    }
    return boundaries;
}

// A BPE tokenizer over the pieces, as SentencePiece BPE vocabularies convert: every split of a
// piece into two pieces of the vocabulary is a merge, ranked by the merged piece's id.
json tokenizerOfPieces(const std::map<int, std::string>& pieces)
{
    std::map<std::string, int> ids;
    for (const auto& [id, piece] : pieces) ids.emplace(piece, id);
    json vocab = json::object();
    for (const auto& [id, piece] : pieces) vocab[piece] = id;
    struct Merge {
        int merged;
        int left;
        int right;
        std::string text;
    };
    std::vector<Merge> merges;
    for (const auto& [id, piece] : pieces) {
        for (const std::size_t at : characterBoundaries(piece)) {
            const auto left = ids.find(piece.substr(0, at));
            const auto right = ids.find(piece.substr(at));
            if (left == ids.end() || right == ids.end()) continue;
            merges.push_back({id, left->second, right->second, left->first + " " + right->first});
        }
    }
    std::stable_sort(merges.begin(), merges.end(), [](const Merge& a, const Merge& b) {
        return std::tie(a.merged, a.left, a.right) < std::tie(b.merged, b.left, b.right);
    });
    json mergeList = json::array();
    for (const Merge& merge : merges) mergeList.push_back(merge.text);
    return json{{"version", "1.0"},
                {"added_tokens", json::array()},
                {"normalizer", nullptr},
                {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}}},
                {"decoder", {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}}},
                {"model",
                 {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", pieces.empty() ? json(nullptr) : json(pieces.begin()->second)},
                  {"fuse_unk", true}, {"byte_fallback", false}, {"vocab", vocab}, {"merges", mergeList}}}};
}

// The CTC keyword models of a public export: the built-in log-mel with the export's front end
// over the whole fixed window, the encoder with its CTC head under the names the spotter asks
// for (through a small wrapper where the export takes frames first and a mask), the pieces
// before the blank as vocab.json, and a BPE tokenizer derived from them.
std::expected<void, DownloadError> assembleParakeetCtc(const fs::path& repositoryFolder, const fs::path& staging,
                                                       const PublicModelSet& set)
{
    const PublicSource& source = set.sources.at(0);
    const fs::path graph = ModelAssembly::sourceFile(repositoryFolder, source, source.files.front());
    const fs::path tokens = ModelAssembly::sourceFile(repositoryFolder, source, source.files.back());
    constexpr std::int64_t melBins = 80;
    constexpr std::int64_t windowSamples = 240000;
    const std::int64_t tokenCount = set.vocabularySize + 1;

    // NeMo's front end: 80 Slaney mel bands of a 512-point transform over 25 ms Hann windows
    // every 10 ms, pre-emphasis 0.97, log with a 2^-24 floor, each band normalised over the
    // valid frames; frame slots for the whole window.
    const json melDescription{
        {"inputs", {feature("audio", "float32", {1, windowSamples}), feature("audio_length", "int32", {1})}},
        {"outputs",
         {feature("melspectrogram_features", "float32", {1, melBins, -1}), feature("mel_length", "int32", {1})}},
        {"program",
         {{"builtin", "logMel"},
          {"parameters",
           {{"nMels", melBins}, {"nFFT", 512}, {"winLength", 400}, {"hopLength", 160}, {"preemph", 0.97},
            {"normalize", "perFeature"}, {"wholeInput", true}}}}},
        {"metadata", {{"shortDescription", "log-mel front end of the Parakeet CTC export"}}}};
    if (auto written = writeFolder(staging / ModelNames::CTC::melSpectrogramPath, melDescription); !written)
        return written;

    auto signature = graphSignature(graph);
    if (!signature) return std::unexpected(signature.error());
    const auto& [inputs, outputs] = *signature;
    const auto has = [](const std::vector<std::string>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const std::vector<json> encoderInputs{feature("melspectrogram_features", "float32", {1, melBins, -1}),
                                          feature("mel_length", "int32", {1})};
    const json encoderOutputs{feature("ctc_head_output", "float32", {1, -1, tokenCount})};
    json encoderDescription;
    if (has(inputs, "audio_signal") && has(inputs, "length") && has(outputs, "logprobs")) {
        encoderDescription = json{
            {"inputs", encoderInputs},
            {"outputs", encoderOutputs},
            {"graphNames",
             {{"melspectrogram_features", "audio_signal"}, {"mel_length", "length"}, {"ctc_head_output", "logprobs"}}},
            {"metadata", {{"shortDescription", "Parakeet CTC encoder with its CTC head, int8"}}}};
    } else if (has(inputs, "input_features") && has(inputs, "attention_mask") && has(outputs, "logits")) {
        encoderDescription = json{
            {"inputs", encoderInputs},
            {"outputs", encoderOutputs},
            {"program",
             {{"builtin", "framesFirstEncoder"},
              {"parameters", {{"features", "input_features"}, {"mask", "attention_mask"}, {"output", "logits"}}}}},
            {"metadata", {{"shortDescription", "Parakeet CTC encoder with its CTC head, int8"}}}};
    } else {
        return std::unexpected(corrupt(graph, "takes neither audio_signal and length nor input_features and "
                                              "attention_mask, or gives no CTC output"));
    }
    const fs::path encoderFolder = staging / ModelNames::CTC::audioEncoderPath;
    if (auto written = writeFolder(encoderFolder, encoderDescription, &graph); !written) return written;
    // Files between the graph and the vocabulary hold the graph's weights, found beside it by name.
    for (std::size_t i = 1; i + 1 < source.files.size(); ++i) {
        const fs::path weights = ModelAssembly::sourceFile(repositoryFolder, source, source.files[i]);
        if (auto placed = placeFile(weights, encoderFolder / fs::path(source.files[i]).filename()); !placed)
            return placed;
    }

    auto pieces = tokens.extension() == ".json" ? piecesOfTokenizer(tokens) : piecesOfTokenList(tokens);
    if (!pieces) return std::unexpected(pieces.error());
    // The blank closes the vocabulary: only the pieces before it are spelled.
    std::map<int, std::string> spelled;
    for (const auto& [id, piece] : *pieces) {
        if (id >= 0 && id < set.vocabularySize) spelled.emplace(id, piece);
    }
    if (spelled.size() != static_cast<std::size_t>(set.vocabularySize)) {
        return std::unexpected(corrupt(tokens, "lists " + std::to_string(spelled.size()) + " of the "
                                                   + std::to_string(set.vocabularySize) + " tokens before the blank"));
    }
    json vocabulary = json::object();
    for (const auto& [id, piece] : spelled) vocabulary[std::to_string(id)] = piece;
    if (auto written = writeDurably(staging / ModelNames::CTC::vocabularyPath, vocabulary.dump()); !written)
        return written;
    return writeDurably(staging / "tokenizer.json", tokenizerOfPieces(spelled).dump());
}

json digestsDocument(const ModelAssembly::Digests& digests)
{
    json document = json::object();
    for (const auto& [path, digest] : digests) document[path] = digest;
    return document;
}

ModelAssembly::Digests digestsFrom(const json& document)
{
    ModelAssembly::Digests digests;
    if (!document.is_object()) return digests;
    for (const auto& [path, digest] : document.items()) {
        if (digest.is_string()) digests[path] = digest.get<std::string>();
    }
    return digests;
}

ModelAssembly::Digests recordedDigests(const fs::path& repositoryFolder)
{
    const fs::path file = repositoryFolder / ModelAssembly::sourcesFolderName / ModelAssembly::digestsFileName;
    auto text = readTextFile(file);
    if (!text) return {};
    return digestsFrom(vocalbrook::parseJson(*text));
}

// What stat says of a file: enough to tell that it was written or replaced since it was hashed.
struct FileIdentity {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::int64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                        static_cast<std::uint64_t>(info.st_ino)};
}

std::atomic<std::uint64_t> g_hashedFiles{0};

// The digest each source file had when it was last hashed, with its identity then. An entry is
// trusted only when the file was last modified before the record itself was written: a write in
// the same clock tick as the hash would leave the time unchanged, so such a file is hashed again.
class HashChecks {
public:
    explicit HashChecks(const fs::path& repositoryFolder)
        : m_file(repositoryFolder / ModelAssembly::sourcesFolderName / ModelAssembly::checksFileName)
    {
        const auto written = identityOf(m_file);
        auto text = readTextFile(m_file);
        if (!written || !text) return;
        m_writtenNs = written->modifiedNs;
        const json document = vocalbrook::parseJson(*text);
        if (!document.is_object()) return;
        for (const auto& [key, entry] : document.items()) {
            if (!entry.is_object()) continue;
            const auto size = entry.find("size");
            const auto modified = entry.find("modified_ns");
            const auto inode = entry.find("inode");
            const auto digest = entry.find("sha256");
            if (size == entry.end() || !size->is_number_integer() || modified == entry.end()
                || !modified->is_number_integer() || inode == entry.end() || !inode->is_number_unsigned()
                || digest == entry.end() || !digest->is_string()) {
                continue;
            }
            m_entries[key] = {FileIdentity{size->get<std::int64_t>(), modified->get<std::int64_t>(),
                                           inode->get<std::uint64_t>()},
                              digest->get<std::string>()};
        }
    }

    // The digest of a source file (relative key), read again only when it may have changed since
    // it was last hashed or when its last digest is not the one expected.
    std::expected<std::string, DownloadError> digest(const fs::path& repositoryFolder, const std::string& key,
                                                     const std::string* expected)
    {
        const fs::path file = repositoryFolder / key;
        const auto before = identityOf(file);
        if (!before) return std::unexpected(corrupt(file, "missing"));
        if (const auto found = m_entries.find(key); found != m_entries.end() && found->second.identity == *before
            && before->modifiedNs < m_writtenNs && (!expected || found->second.digest == *expected)) {
            return found->second.digest;
        }
        auto digest = ModelAssembly::sha256(file);
        if (!digest) return digest;
        // A file that changed while it was read is hashed again next time.
        if (identityOf(file) == before) {
            m_entries[key] = {*before, *digest};
        } else {
            m_entries.erase(key);
        }
        m_changed = true;
        return digest;
    }

    void save() const
    {
        if (!m_changed) return;
        json document = json::object();
        for (const auto& [key, entry] : m_entries) {
            document[key] = {{"size", entry.identity.size},
                             {"modified_ns", entry.identity.modifiedNs},
                             {"inode", entry.identity.inode},
                             {"sha256", entry.digest}};
        }
        // Without the record every file is only hashed again.
        if (auto written = writeDurably(m_file, document.dump(2)); !written) {
            assemblyLogger().warning("Could not record the checked downloads: " + written.error().userMessage());
        }
    }

private:
    struct Entry {
        FileIdentity identity;
        std::string digest;
    };
    fs::path m_file;
    std::int64_t m_writtenNs = 0;
    std::map<std::string, Entry> m_entries;
    bool m_changed = false;
};

}  // namespace

fs::path ModelAssembly::sourceFile(const fs::path& repositoryFolder, const PublicSource& source, std::string_view path)
{
    return repositoryFolder / sourceKey(source, path);
}

std::string ModelAssembly::sourceKey(const PublicSource& source, std::string_view path)
{
    return std::string(sourcesFolderName) + "/" + source.key + "/" + std::string(path);
}

std::vector<std::string> ModelAssembly::outputNames(const PublicModelSet& set)
{
    switch (set.kind) {
    case AssemblyKind::parakeetTdt:
        return {std::string(ModelNames::ASR::preprocessorFile), std::string(ModelNames::ASR::encoderFile),
                std::string(ModelNames::ASR::decoderFile), set.jointFolder, std::string(ModelNames::ASR::vocabularyFile)};
    case AssemblyKind::offlineDiarizer: {
        namespace Names = ModelNames::OfflineDiarizer;
        return {std::string(Names::segmentationFile), std::string(Names::fbankFile), std::string(Names::embeddingFile),
                std::string(Names::pldaRhoFile), std::string(Names::pldaParameters)};
    }
    case AssemblyKind::campPlus:
        return {std::string(ModelNames::CampPlus::preprocessorFile), std::string(ModelNames::CampPlus::modelFile)};
    case AssemblyKind::fsmnVad:
        return {std::string(ModelNames::FsmnVad::preprocessorFile), std::string(ModelNames::FsmnVad::scorerFile)};
    case AssemblyKind::senseVoice:
        return {std::string(ModelNames::SenseVoice::preprocessorFile), set.encoderFolder, "vocab.json"};
    case AssemblyKind::supertonicGraphs: {
        namespace Names = ModelNames::Supertonic3;
        return {std::string(Names::textEncoderFile), std::string(Names::durationPredictorFile), Names::vectorEstimatorFile(),
                std::string(Names::vocoderFile), std::string(Names::configFile), std::string(Names::unicodeIndexerFile)};
    }
    case AssemblyKind::parakeetCtc:
        return {std::string(ModelNames::CTC::melSpectrogramPath), std::string(ModelNames::CTC::audioEncoderPath),
                std::string(ModelNames::CTC::vocabularyPath), "tokenizer.json"};
    case AssemblyKind::kokoroOneGraph: {
        std::vector<std::string> names{"Kokoro.mlmodelc", "vocab.json"};
        const auto& files = set.sources.at(0).files;
        for (std::size_t i = 2; i < files.size(); ++i) {
            const std::string pack = fs::path(files[i]).filename().string();
            names.push_back(set.voicesFolder.empty() ? pack : set.voicesFolder + "/" + pack);
        }
        return names;
    }
    }
    return {};
}

std::expected<std::string, DownloadError> ModelAssembly::sha256(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(corrupt(file, "missing"));
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(DownloadError::fileSystemError("hash", file.string(), ENOMEM));
    g_hashedFiles.fetch_add(1, std::memory_order_relaxed);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto read = in.gcount();
        if (read > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(read));
    }
    if (in.bad()) return std::unexpected(DownloadError::fileSystemError("read", file.string(), EIO));
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

std::expected<void, DownloadError> ModelAssembly::recordDigests(const fs::path& repositoryFolder,
                                                                const PublicModelSet& set)
{
    Digests digests = recordedDigests(repositoryFolder);
    HashChecks checks(repositoryFolder);
    bool changed = false;
    for (const PublicSource& source : set.sources) {
        for (const std::string& path : source.files) {
            const std::string key = sourceKey(source, path);
            if (digests.contains(key)) continue;
            auto digest = checks.digest(repositoryFolder, key, nullptr);
            if (!digest) return std::unexpected(digest.error());
            digests[key] = std::move(*digest);
            changed = true;
        }
    }
    checks.save();
    if (!changed) return {};
    return writeDurably(repositoryFolder / sourcesFolderName / digestsFileName, digestsDocument(digests).dump(2));
}

std::expected<ModelAssembly::Digests, DownloadError> ModelAssembly::verifyDigests(const fs::path& repositoryFolder,
                                                                                  const PublicModelSet& set)
{
    const Digests recorded = recordedDigests(repositoryFolder);
    HashChecks checks(repositoryFolder);
    Digests verified;
    for (const PublicSource& source : set.sources) {
        for (const std::string& path : source.files) {
            const std::string key = sourceKey(source, path);
            const auto found = recorded.find(key);
            if (found == recorded.end()) return std::unexpected(corrupt(repositoryFolder / key, "has no recorded digest"));
            auto digest = checks.digest(repositoryFolder, key, &found->second);
            if (!digest) return std::unexpected(digest.error());
            if (*digest != found->second) {
                checks.save();
                assemblyLogger().error("Downloaded file changed since it was recorded: " + key);
                return std::unexpected(corrupt(repositoryFolder / key, "does not match the digest recorded at download"));
            }
            verified[key] = std::move(*digest);
        }
    }
    checks.save();
    return verified;
}

std::uint64_t ModelAssembly::hashedFileCount() noexcept
{
    return g_hashedFiles.load(std::memory_order_relaxed);
}

bool ModelAssembly::isAssembled(const fs::path& repositoryFolder, const PublicModelSet& set, const Digests& digests)
{
    auto text = readTextFile(repositoryFolder / stampFileName);
    if (!text) return false;
    const json stamp = vocalbrook::parseJson(*text);
    if (stamp.is_discarded() || !stamp.contains("inputs") || digestsFrom(stamp.at("inputs")) != digests) return false;
    std::error_code error;
    for (const std::string& name : outputNames(set)) {
        if (!fs::exists(repositoryFolder / name, error)) return false;
    }
    return true;
}

std::expected<void, DownloadError> ModelAssembly::assemble(const fs::path& repositoryFolder, const PublicModelSet& set,
                                                           const Digests& digests)
{
    assemblyLogger().info("Assembling compiled models in " + repositoryFolder.string());
    const fs::path stamp = repositoryFolder / stampFileName;
    const fs::path staging = repositoryFolder / kStagingFolderName;
    std::error_code error;
    // First forget what the folders were built from: from here until the new stamp they count as unbuilt.
    fs::remove(stamp, error);
    fs::remove_all(staging, error);
    fs::create_directories(staging, error);
    if (error) return std::unexpected(fileError("create the folder", staging, error));

    const auto build = [&]() -> std::expected<void, DownloadError> {
        switch (set.kind) {
        case AssemblyKind::parakeetTdt: return assembleParakeet(repositoryFolder, staging, set);
        case AssemblyKind::offlineDiarizer: return assembleOfflineDiarizer(repositoryFolder, staging, set);
        case AssemblyKind::campPlus: return assembleCampPlus(repositoryFolder, staging, set);
        case AssemblyKind::fsmnVad: return assembleFsmnVad(repositoryFolder, staging, set);
        case AssemblyKind::senseVoice: return assembleSenseVoice(repositoryFolder, staging, set);
        case AssemblyKind::kokoroOneGraph: return assembleKokoroOneGraph(repositoryFolder, staging, set);
        case AssemblyKind::supertonicGraphs: return assembleSupertonicGraphs(repositoryFolder, staging, set);
        case AssemblyKind::parakeetCtc: return assembleParakeetCtc(repositoryFolder, staging, set);
        }
        return {};
    };
    auto built = build();
    if (!built) {
        fs::remove_all(staging, error);
        return built;
    }
    for (const std::string& name : outputNames(set)) {
        const fs::path target = repositoryFolder / name;
        fs::remove_all(target, error);
        if (name.find('/') != std::string::npos) fs::create_directories(target.parent_path(), error);
        fs::rename(staging / name, target, error);
        if (error) return std::unexpected(fileError("rename", staging / name, error));
    }
    fs::remove_all(staging, error);
    return writeDurably(stamp, json{{"inputs", digestsDocument(digests)}}.dump(2));
}

std::expected<void, DownloadError> ModelAssembly::ensureAssembled(const fs::path& repositoryFolder,
                                                                  const PublicModelSet& set)
{
    auto digests = verifyDigests(repositoryFolder, set);
    if (!digests) return std::unexpected(digests.error());
    if (isAssembled(repositoryFolder, set, *digests)) return {};
    return assemble(repositoryFolder, set, *digests);
}

}  // namespace vocalbrook
