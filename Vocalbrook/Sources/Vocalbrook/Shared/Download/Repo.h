#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vocalbrook {

// The model repositories of the publisher BrookInference on the model hub, in declaration order.
// Each case fixes its hub path, optional sub-path, revision and local folder below the models directory.
enum class Repo {
    cuaS1Forms,
    vad,
    parakeetV3,
    parakeetRedux,
    parakeetUltra,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    dozuraZed,
    dozuraZedZh,
    dozuraZedJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    inflectMicro,
    inflectNano,
    chatterbox,
    chatterboxNano,
};

namespace repo {

// Every case in declaration order.
std::span<const Repo> allCases() noexcept;

// "BrookInference/" + name.
std::string rawValue(Repo repo);
// Exactly one of the 45 raw values, compared whole and case-sensitively; anything else gives none.
std::optional<Repo> fromRawValue(std::string_view rawValue) noexcept;

std::string_view name(Repo repo) noexcept;
std::string_view folderName(Repo repo) noexcept;  // may span two folder levels
std::optional<std::string_view> subPath(Repo repo) noexcept;
std::string_view remotePath(Repo repo) noexcept;  // publisher + "/" + repository, never a sub-folder
std::string_view revision(Repo repo) noexcept;    // the repository's own revision, before overrides

// The revision every download, cache check and load uses: the registry's override for the
// repository's hub path, else the repository's own revision.
std::string effectiveRevision(Repo repo);

}  // namespace repo

std::string_view toString(Repo repo) noexcept;  // the case name, for logs
std::ostream& operator<<(std::ostream& os, Repo repo);

}  // namespace vocalbrook
