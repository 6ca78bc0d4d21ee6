#include "Vocalbrook/Shared/Download/Repo.h"

#include "Vocalbrook/ModelRegistry.h"

#include <array>
#include <ostream>

namespace vocalbrook {

namespace {

struct RepoEntry {
    Repo repo;
    std::string_view caseName;
    std::string_view name;
    std::string_view folderName;
    std::optional<std::string_view> subPath;
    std::string_view remotePath;
    std::string_view revision;
};

constexpr std::string_view kMainBranch = "main";
constexpr std::string_view kPinnedDiarizerCommit = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

// One row per case, in declaration order.
constexpr std::array<RepoEntry, 45> kRepos{{
    {Repo::cuaS1Forms, "cuaS1Forms", "Quenvale-coreml", "Quenvale", std::nullopt, "BrookInference/Quenvale-coreml", kMainBranch},
    {Repo::vad, "vad", "silero-vad-coreml", "silero-vad", std::nullopt, "BrookInference/silero-vad-coreml", kMainBranch},
    {Repo::parakeetV3, "parakeetV3", "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3", std::nullopt,
     "BrookInference/parakeet-tdt-0.6b-v3-coreml", kMainBranch},
    {Repo::parakeetRedux, "parakeetRedux", "parakeet-redux-coreml", "parakeet-redux", std::nullopt,
     "BrookInference/parakeet-redux-coreml", kMainBranch},
    {Repo::parakeetUltra, "parakeetUltra", "parakeet-ultra-coreml", "parakeet-ultra", std::nullopt,
     "BrookInference/parakeet-ultra-coreml", kMainBranch},
    {Repo::parakeetV2, "parakeetV2", "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2", std::nullopt,
     "BrookInference/parakeet-tdt-0.6b-v2-coreml", kMainBranch},
    {Repo::parakeetCtc110m, "parakeetCtc110m", "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", std::nullopt,
     "BrookInference/parakeet-ctc-110m-coreml", kMainBranch},
    {Repo::parakeetCtc06b, "parakeetCtc06b", "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", std::nullopt,
     "BrookInference/parakeet-ctc-0.6b-coreml", kMainBranch},
    {Repo::senseVoiceSmall, "senseVoiceSmall", "sensevoice-small-coreml", "sensevoice-small", std::nullopt,
     "BrookInference/sensevoice-small-coreml", kMainBranch},
    {Repo::campPlus, "campPlus", "campplus-coreml", "campplus", std::nullopt, "BrookInference/campplus-coreml", kMainBranch},
    {Repo::fsmnVad, "fsmnVad", "fsmn-vad-coreml", "fsmn-vad", std::nullopt, "BrookInference/fsmn-vad-coreml", kMainBranch},
    {Repo::paraformerLargeZh, "paraformerLargeZh", "paraformer-large-zh-coreml", "paraformer-large-zh", std::nullopt,
     "BrookInference/paraformer-large-zh-coreml", kMainBranch},
    {Repo::parakeetJa, "parakeetJa", "parakeet-0.6b-ja-coreml", "parakeet-ja", std::nullopt,
     "BrookInference/parakeet-0.6b-ja-coreml", kMainBranch},
    {Repo::parakeetEou160, "parakeetEou160", "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms",
     "160ms", "BrookInference/parakeet-realtime-eou-120m-coreml", kMainBranch},
    {Repo::parakeetEou320, "parakeetEou320", "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms",
     "320ms", "BrookInference/parakeet-realtime-eou-120m-coreml", kMainBranch},
    {Repo::parakeetEou1280, "parakeetEou1280", "parakeet-realtime-eou-120m-coreml/1280ms",
     "parakeet-eou-streaming/1280ms", "1280ms", "BrookInference/parakeet-realtime-eou-120m-coreml", kMainBranch},
    {Repo::nemotronStreaming2240, "nemotronStreaming2240", "nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "nemotron-streaming/2240ms", "nemotron_coreml_2240ms", "BrookInference/nemotron-speech-streaming-en-0.6b-coreml",
     kMainBranch},
    {Repo::nemotronStreaming1120, "nemotronStreaming1120", "nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "nemotron-streaming/1120ms", "nemotron_coreml_1120ms", "BrookInference/nemotron-speech-streaming-en-0.6b-coreml",
     kMainBranch},
    {Repo::nemotronStreaming560, "nemotronStreaming560", "nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "nemotron-streaming/560ms", "nemotron_coreml_560ms", "BrookInference/nemotron-speech-streaming-en-0.6b-coreml",
     kMainBranch},
    {Repo::parakeetUnified, "parakeetUnified", "parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b",
     std::nullopt, "BrookInference/parakeet-unified-en-0.6b-coreml", kMainBranch},
    {Repo::nemotronMultilingual, "nemotronMultilingual", "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     "nemotron-multilingual", std::nullopt, "BrookInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     kMainBranch},
    {Repo::diarizer, "diarizer", "speaker-diarization-coreml", "speaker-diarization", std::nullopt,
     "BrookInference/speaker-diarization-coreml", kPinnedDiarizerCommit},
    {Repo::kokoro, "kokoro", "kokoro-82m-coreml", "kokoro", std::nullopt, "BrookInference/kokoro-82m-coreml", kMainBranch},
    {Repo::dozuraZed, "dozuraZed", "kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "ANE",
     "BrookInference/kokoro-82m-coreml", kMainBranch},
    {Repo::dozuraZedZh, "dozuraZedZh", "kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "ANE-zh",
     "BrookInference/kokoro-82m-coreml", kMainBranch},
    {Repo::dozuraZedJa, "dozuraZedJa", "kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "ANE-ja",
     "BrookInference/kokoro-82m-coreml", kMainBranch},
    {Repo::sortformer, "sortformer", "diar-streaming-sortformer-coreml", "sortformer", std::nullopt,
     "BrookInference/diar-streaming-sortformer-coreml", kMainBranch},
    {Repo::nemotron3Diarization, "nemotron3Diarization", "nemotron-3-diarization-coreml", "nemotron-3-diarization",
     std::nullopt, "BrookInference/nemotron-3-diarization-coreml", kMainBranch},
    {Repo::lseendAmi, "lseendAmi", "ls-eend-coreml/optimized/ami", "ls-eend/ami", "optimized/ami",
     "BrookInference/ls-eend-coreml", kMainBranch},
    {Repo::lseendCallHome, "lseendCallHome", "ls-eend-coreml/optimized/ch", "ls-eend/ch", "optimized/ch",
     "BrookInference/ls-eend-coreml", kMainBranch},
    {Repo::lseendDihard2, "lseendDihard2", "ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "optimized/dih2",
     "BrookInference/ls-eend-coreml", kMainBranch},
    {Repo::lseendDihard3, "lseendDihard3", "ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "optimized/dih3",
     "BrookInference/ls-eend-coreml", kMainBranch},
    {Repo::pocketTts, "pocketTts", "pocket-tts-coreml", "pocket-tts", std::nullopt, "BrookInference/pocket-tts-coreml",
     kMainBranch},
    {Repo::multilingualG2p, "multilingualG2p", "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5", std::nullopt,
     "BrookInference/charsiu-g2p-byt5-coreml", kMainBranch},
    {Repo::parakeetTdtCtc110m, "parakeetTdtCtc110m", "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m",
     std::nullopt, "BrookInference/parakeet-tdt-ctc-110m-coreml", kMainBranch},
    {Repo::cohereTranscribeCoreml, "cohereTranscribeCoreml", "cohere-transcribe-03-2026-coreml/q8",
     "cohere-transcribe/q8", "q8", "BrookInference/cohere-transcribe-03-2026-coreml", kMainBranch},
    {Repo::canary1bV2, "canary1bV2", "canary-1b-v2-coreml", "canary-1b-v2", std::nullopt,
     "BrookInference/canary-1b-v2-coreml", kMainBranch},
    {Repo::styletts2, "styletts2", "StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "iteration_3/compiled",
     "BrookInference/StyleTTS-2-coreml", kMainBranch},
    {Repo::supertonic3, "supertonic3", "supertonic-3-coreml", "supertonic-3", std::nullopt,
     "BrookInference/supertonic-3-coreml", kMainBranch},
    {Repo::neuTts, "neuTts", "neutts-2e-coreml", "neutts-2e", std::nullopt, "BrookInference/neutts-2e-coreml", kMainBranch},
    {Repo::luxtts, "luxtts", "luxtts-coreml", "luxtts", std::nullopt, "BrookInference/luxtts-coreml", kMainBranch},
    {Repo::inflectMicro, "inflectMicro", "inflect-v2-coreml/micro", "inflect-v2-coreml/micro", "micro",
     "BrookInference/inflect-v2-coreml", kMainBranch},
    {Repo::inflectNano, "inflectNano", "inflect-v2-coreml/nano", "inflect-v2-coreml/nano", "nano",
     "BrookInference/inflect-v2-coreml", kMainBranch},
    {Repo::chatterbox, "chatterbox", "chatterbox-multilingual-coreml", "chatterbox-multilingual", std::nullopt,
     "BrookInference/chatterbox-multilingual-coreml", kMainBranch},
    {Repo::chatterboxNano, "chatterboxNano", "chatterbox-nano-coreml", "chatterbox-nano", std::nullopt,
     "BrookInference/chatterbox-nano-coreml", kMainBranch},
}};

constexpr bool tableFollowsDeclarationOrder()
{
    for (std::size_t i = 0; i < kRepos.size(); ++i) {
        if (static_cast<std::size_t>(kRepos[i].repo) != i) return false;
    }
    return true;
}
static_assert(tableFollowsDeclarationOrder());
static_assert(kRepos.size() == static_cast<std::size_t>(Repo::chatterboxNano) + 1);

constexpr std::array<Repo, kRepos.size()> makeAllCases()
{
    std::array<Repo, kRepos.size()> cases{};
    for (std::size_t i = 0; i < kRepos.size(); ++i) cases[i] = kRepos[i].repo;
    return cases;
}
constexpr auto kAllCases = makeAllCases();

const RepoEntry& entry(Repo repo) noexcept
{
    return kRepos[static_cast<std::size_t>(repo)];
}

constexpr std::string_view kPublisherPrefix = "BrookInference/";

}  // namespace

namespace repo {

std::span<const Repo> allCases() noexcept
{
    return kAllCases;
}

std::string rawValue(Repo repo)
{
    std::string value(kPublisherPrefix);
    value += entry(repo).name;
    return value;
}

std::optional<Repo> fromRawValue(std::string_view rawValue) noexcept
{
    if (!rawValue.starts_with(kPublisherPrefix)) return std::nullopt;
    const std::string_view name = rawValue.substr(kPublisherPrefix.size());
    for (const RepoEntry& candidate : kRepos) {
        if (candidate.name == name) return candidate.repo;
    }
    return std::nullopt;
}

std::string_view name(Repo repo) noexcept
{
    return entry(repo).name;
}

std::string_view folderName(Repo repo) noexcept
{
    return entry(repo).folderName;
}

std::optional<std::string_view> subPath(Repo repo) noexcept
{
    return entry(repo).subPath;
}

std::string_view remotePath(Repo repo) noexcept
{
    return entry(repo).remotePath;
}

std::string_view revision(Repo repo) noexcept
{
    return entry(repo).revision;
}

std::string effectiveRevision(Repo repo)
{
    return ModelRegistry::mapRevision(remotePath(repo), revision(repo));
}

}  // namespace repo

std::string_view toString(Repo repo) noexcept
{
    return entry(repo).caseName;
}

std::ostream& operator<<(std::ostream& os, Repo repo)
{
    return os << toString(repo);
}

}  // namespace vocalbrook
