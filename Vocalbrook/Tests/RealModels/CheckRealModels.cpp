// Transcribes and diarizes a recording with the public model sets, downloaded and assembled by
// the package's own model hub, and prints the word error rate against a reference text and the
// number of speakers found; then transcribes it with SenseVoice-small (int8) and prints its
// word error rate and the language it reports; last it synthesizes a sentence with Kokoro's
// public one-graph export and transcribes it back. Needs a connection on its first run (and HF_TOKEN where a release
// asks for one); scripts/check-real-models makes the recording and calls it.
// Usage: check_real_models --audio FILE --reference TEXT --models DIR [--version v2|v3]
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h>
#include <Vocalbrook/ASR/SenseVoice/SenseVoiceManager.h>
#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerManager.h>
#include <Vocalbrook/Shared/AudioConverter.h>
#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/TTS/DozuraZed/DozuraZedManager.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace vocalbrook;
namespace fs = std::filesystem;

namespace {

// Lower case, letters, digits and apostrophes only.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) {
        std::string cleaned;
        for (const char c : word) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'')
                cleaned.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        if (!cleaned.empty()) result.push_back(cleaned);
    }
    return result;
}

// Word-level edit distance over the reference length.
double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis)
{
    std::vector<std::size_t> previous(hypothesis.size() + 1), current(hypothesis.size() + 1);
    for (std::size_t j = 0; j <= hypothesis.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
        }
        std::swap(previous, current);
    }
    return reference.empty() ? 0.0 : static_cast<double>(previous[hypothesis.size()]) / static_cast<double>(reference.size());
}

}  // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options{{"--version", "v3"}};
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    if (!options.contains("--audio") || !options.contains("--reference") || !options.contains("--models")) {
        std::fprintf(stderr, "usage: check_real_models --audio FILE --reference TEXT --models DIR [--version v2|v3]\n");
        return 2;
    }
    const fs::path models = options["--models"];
    const bool v2 = options["--version"] == "v2";

    const auto audio = AudioConverter().resampleAudioFile(options["--audio"]);
    if (!audio) {
        std::fprintf(stderr, "cannot read the recording: %s\n", audio.error().userMessage().c_str());
        return 1;
    }

    const AsrModelVersion version = v2 ? AsrModelVersion::v2 : AsrModelVersion::v3;
    const fs::path asrFolder = models / (v2 ? "parakeet-tdt-0.6b-v2" : "parakeet-tdt-0.6b-v3");
    const auto asrModels = AsrModels::downloadAndLoad(asrFolder, std::nullopt, version);
    if (!asrModels) {
        std::fprintf(stderr, "recogniser models: %s\n", asrModels.error().userMessage().c_str());
        return 1;
    }
    AsrManager manager(ASRConfig::defaultConfig(), *asrModels);
    auto state = TdtDecoderState::make(2);
    if (!state) return 1;
    const auto transcript = manager.transcribe(*audio, *state, std::nullopt);
    if (!transcript) {
        std::fprintf(stderr, "transcription: %s\n", transcript.error().userMessage().c_str());
        return 1;
    }

    OfflineDiarizerManager diarizer(OfflineDiarizerConfig::defaults());
    if (auto prepared = diarizer.prepareModels(models); !prepared) {
        std::fprintf(stderr, "diarization models: %s\n", userMessage(prepared.error()).c_str());
        return 1;
    }
    const auto diarization = diarizer.process(*audio);
    if (!diarization) {
        std::fprintf(stderr, "diarization: %s\n", userMessage(diarization.error()).c_str());
        return 1;
    }
    std::set<std::string> speakers;
    for (const auto& segment : diarization->segments) speakers.insert(segment.speakerId());

    std::printf("transcript: %s\n", transcript->text.c_str());
    std::printf("word error rate: %s%%\n",
                numbertext::fixed(100.0 * wordErrorRate(words(options["--reference"]), words(transcript->text)), 1).c_str());
    std::printf("speakers: %zu\n", speakers.size());

    auto senseVoice = SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8, {}, models);
    if (!senseVoice) {
        std::fprintf(stderr, "SenseVoice models: %s\n", describe(senseVoice.error()).c_str());
        return 1;
    }
    const auto detailed = (*senseVoice)->transcribeDetailed(*audio);
    if (!detailed) {
        std::fprintf(stderr, "SenseVoice transcription: %s\n", detailed.error().userMessage().c_str());
        return 1;
    }
    std::printf("SenseVoice transcript: %s\n", detailed->text.c_str());
    std::printf("SenseVoice word error rate: %s%%\n",
                numbertext::fixed(100.0 * wordErrorRate(words(options["--reference"]), words(detailed->text)), 1).c_str());
    std::printf("SenseVoice language: %s\n", detailed->language.value_or("none").c_str());

    // Kokoro through the public one-graph export: a fixed sentence in the model's own phoneme
    // alphabet (no lexicon or neural front end is public), transcribed back by the recogniser.
    const std::string sentence = "The quick brown fox jumps over the lazy dog.";
    const std::string phonemes = "ðə kwˈɪk bɹˈWn fˈɑks ʤˈʌmps ˌOvəɹ ðə lˈAzi dˈɔɡ.";
    DozuraZedManager::Options kokoroOptions;
    kokoroOptions.directory = models;
    DozuraZedManager kokoro(DozuraZedVariant::english, kokoroOptions);
    const auto spoken = kokoro.synthesizeFromPhonemesDetailed(phonemes);
    if (!spoken) {
        std::fprintf(stderr, "Kokoro synthesis: %s\n", describe(spoken.error()).c_str());
        return 1;
    }
    const auto resampled = AudioConverter(16000).resample(spoken->samples, spoken->sampleRate);
    if (!resampled) return 1;
    auto kokoroState = TdtDecoderState::make(2);
    if (!kokoroState) return 1;
    const auto heard = manager.transcribe(*resampled, *kokoroState, std::nullopt);
    if (!heard) {
        std::fprintf(stderr, "Kokoro transcription: %s\n", heard.error().userMessage().c_str());
        return 1;
    }
    std::printf("Kokoro: %s s of speech, heard as: %s\n", numbertext::fixed(spoken->durationSeconds(), 2).c_str(),
                heard->text.c_str());
    std::printf("Kokoro word error rate: %s%%\n",
                numbertext::fixed(100.0 * wordErrorRate(words(sentence), words(heard->text)), 1).c_str());
    return 0;
}
