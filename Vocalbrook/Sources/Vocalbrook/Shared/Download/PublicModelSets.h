#pragma once

#include "Vocalbrook/Shared/Download/Repo.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// One public repository a model set takes files from, pinned by revision. Its files land in
// <repository folder>/sources/<key>/<path as published>.
struct PublicSource {
    std::string key;
    std::string repository;  // owner/name on the model hub
    std::string revision;
    std::vector<std::string> files;  // paths from the repository root
    std::string licence;
};

// How the downloaded files become the compiled model folders the engines load.
enum class AssemblyKind {
    parakeetTdt,  // Preprocessor, Encoder, Decoder, JointDecision, vocabulary
    offlineDiarizer,  // Segmentation, FBank, Embedding, PldaRho, PLDA parameters
    campPlus,  // CAM++ filter bank and speaker-embedding network
    fsmnVad,  // FSMN filter bank with LFR and CMVN, and the voice-activity scorer
    senseVoice,  // Preprocessor (filter bank, LFR, CMVN of the graph's metadata), encoder, vocabulary
    kokoroOneGraph,  // Kokoro as one graph, its phoneme vocabulary, and raw voice packs
    supertonicGraphs,  // Supertonic-3's four graphs as its base folders, tts.json, unicode_indexer.json
    parakeetCtc,  // CTC keyword models: log-mel, encoder with its CTC head, vocabulary and tokenizer
};

struct PublicModelSet {
    AssemblyKind kind = AssemblyKind::parakeetTdt;
    std::vector<PublicSource> sources;
    int vocabularySize = 0;  // recognisers: tokens before the blank
    std::string jointFolder;  // recognisers: the joint's compiled folder name
    std::string encoderFolder{};  // SenseVoice: the encoder's compiled folder name
    std::string voicesFolder{};  // Kokoro: where voice packs lie in the repository folder ("" or "voices")
    // The source whose repository serves the repository's sub-folder downloads (voice styles);
    // empty: they come from the repository itself.
    std::string subfoldersSource{};
};

// The public releases a repository's model set is made from; none where the set still comes
// from the repository itself.
std::optional<PublicModelSet> publicModelSet(Repo repo, std::optional<std::string_view> variant = std::nullopt);

}  // namespace vocalbrook
