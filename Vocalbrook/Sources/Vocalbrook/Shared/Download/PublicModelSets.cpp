#include "Vocalbrook/Shared/Download/PublicModelSets.h"

#include "Vocalbrook/ModelNames.h"

namespace vocalbrook {

namespace {

// One revision per public repository. They follow "main": a commit hash can only be read from
// the host, and the digests recorded at the first download catch a file that changes under the
// same name.
constexpr std::string_view kParakeetV2Revision = "main";
constexpr std::string_view kParakeetV3Revision = "main";
constexpr std::string_view kSegmentationRevision = "main";
constexpr std::string_view kEmbeddingRevision = "main";
constexpr std::string_view kPldaRevision = "main";
constexpr std::string_view kCampPlusRevision = "main";
constexpr std::string_view kFsmnVadRevision = "main";
constexpr std::string_view kSenseVoiceRevision = "main";
constexpr std::string_view kSupertonic3Revision = "main";
constexpr std::string_view kParakeetCtc110mRevision = "main";
constexpr std::string_view kParakeetCtc06bRevision = "main";

// Supertonic-3 as its authors publish it: the four graphs with the engine's feature names (the
// vocoder's output is "wav_tts"), the configuration, the character index and voice_styles/.
constexpr std::string_view kSupertonic3Repository = "Supertone/supertonic-3";
constexpr std::string_view kSupertonic3SourceKey = "supertonic";
constexpr std::string_view kSupertonic3Files[] = {"onnx/text_encoder.onnx", "onnx/duration_predictor.onnx",
                                                  "onnx/vector_estimator.onnx", "onnx/vocoder.onnx",
                                                  "onnx/tts.json", "onnx/unicode_indexer.json"};

PublicSource parakeetSource(std::string repository, std::string_view revision)
{
    return {"parakeet", std::move(repository), std::string(revision),
            {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}, "CC-BY-4.0"};
}

PublicModelSet parakeetV3Set()
{
    return PublicModelSet{AssemblyKind::parakeetTdt,
                          {parakeetSource("csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8", kParakeetV3Revision)},
                          8192, std::string(ModelNames::ASR::jointV3File)};
}

}  // namespace

std::optional<PublicModelSet> publicModelSet(Repo repo, std::optional<std::string_view> variant)
{
    switch (repo) {
    case Repo::parakeetV2:
        return PublicModelSet{AssemblyKind::parakeetTdt,
                              {parakeetSource("csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8", kParakeetV2Revision)},
                              1024,
                              std::string(ModelNames::ASR::jointFile)};
    case Repo::parakeetV3: {
        // The export is int8 throughout; the other encoder precisions have no public counterpart.
        const auto precision = variant ? parakeetEncoderPrecisionFromRawValue(*variant) : std::nullopt;
        if (precision.value_or(ParakeetEncoderPrecision::int8) != ParakeetEncoderPrecision::int8) return std::nullopt;
        return parakeetV3Set();
    }
    case Repo::diarizer:
        if (variant != "offline") return std::nullopt;
        return PublicModelSet{
            AssemblyKind::offlineDiarizer,
            {{"segmentation", "onnx-community/pyannote-segmentation-3.0", std::string(kSegmentationRevision), {"onnx/model.onnx"},
              "MIT"},
             {"embedding", "onnx-community/wespeaker-voxceleb-resnet34-LM", std::string(kEmbeddingRevision), {"onnx/model.onnx"},
              "CC-BY-4.0"},
             {"plda", "pyannote/speaker-diarization-community-1", std::string(kPldaRevision),
              {"plda/plda.npz", "plda/xvec_transform.npz"}, "CC-BY-4.0"}},
            0,
            {}};
    case Repo::campPlus:
        return PublicModelSet{AssemblyKind::campPlus,
                              {{"campplus", "csukuangfj/speaker-embedding-models", std::string(kCampPlusRevision),
                                {"3dspeaker_speech_campplus_sv_zh-cn_16k-common.onnx"}, "Apache-2.0"}},
                              0,
                              {}};
    case Repo::fsmnVad:
        return PublicModelSet{AssemblyKind::fsmnVad,
                              {{"fsmn", "funasr/fsmn-vad-onnx", std::string(kFsmnVadRevision), {"model.onnx", "vad.mvn"},
                                "Apache-2.0"}},
                              0,
                              {}};
    case Repo::senseVoiceSmall: {
        // The sherpa-onnx export has int8 and float32 graphs; fp16 keeps the repository's own files.
        std::string graph;
        std::string folder;
        if (variant == "int8") {
            graph = "model.int8.onnx";
            folder = ModelNames::SenseVoice::encoderInt8File;
        } else if (variant == "fp32") {
            graph = "model.onnx";
            folder = ModelNames::SenseVoice::encoderFp32File;
        } else {
            return std::nullopt;
        }
        PublicModelSet set{AssemblyKind::senseVoice,
                           {{"sensevoice", "csukuangfj/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17",
                             std::string(kSenseVoiceRevision), {graph, "tokens.txt"}, "FunASR Model Open Source License"}},
                           0,
                           {}};
        set.encoderFolder = std::move(folder);
        return set;
    }
    case Repo::supertonic3: {
        // Only the base vector estimator is published; the quantized and bucketed ones are not.
        if (variant) return std::nullopt;
        PublicModelSet set{AssemblyKind::supertonicGraphs,
                           {{std::string(kSupertonic3SourceKey), std::string(kSupertonic3Repository),
                             std::string(kSupertonic3Revision),
                             std::vector<std::string>(std::begin(kSupertonic3Files), std::end(kSupertonic3Files)),
                             "OpenRAIL-M"}},
                           0,
                           {}};
        set.subfoldersSource = std::string(kSupertonic3SourceKey);
        return set;
    }
    case Repo::parakeetCtc110m:
        // The CTC half of the hybrid TDT-CTC model; the first file is the graph, the last the tokens.
        return PublicModelSet{AssemblyKind::parakeetCtc,
                              {{"ctc", "csukuangfj/sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8",
                                std::string(kParakeetCtc110mRevision), {"model.int8.onnx", "tokens.txt"}, "CC-BY-4.0"}},
                              1024,
                              {}};
    case Repo::parakeetCtc06b:
        // The graph keeps its weights in a file beside it, under the name the graph records.
        return PublicModelSet{AssemblyKind::parakeetCtc,
                              {{"ctc", "onnx-community/parakeet-ctc-0.6b-ONNX", std::string(kParakeetCtc06bRevision),
                                {"onnx/model_int8.onnx", "onnx/model_int8.onnx_data", "tokenizer.json"}, "CC-BY-4.0"}},
                              1024,
                              {}};
    default: return std::nullopt;
    }
}

}  // namespace vocalbrook
