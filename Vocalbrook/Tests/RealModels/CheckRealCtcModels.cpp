// Fetches both public CTC keyword-model exports through the package's own model hub, has them
// assembled, checks what the assembly relies on (the graph's tensor names, the CTC head's width,
// 1,024 pieces before the blank, a tokenizer that spells the term) and spots a term in a
// recording that says it. Needs a connection on its first run; scripts/check-real-models makes
// the recording and calls it. Exits 1 when a check fails or the term is not found.
// Usage: check_real_ctc_models --audio FILE --term TEXT --absent TEXT --models DIR
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcKeywordSpotter.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcModels.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.h>
#include <Vocalbrook/Shared/AudioConverter.h>
#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/Shared/OnnxProgram.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace vocalbrook;
namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// One variant: true when every check passed and the term was spotted and the absent one not.
bool check(CtcModelVariant variant, const fs::path& models, const std::vector<float>& audio, const std::string& term,
           const std::string& absent)
{
    const std::string name(displayName(variant));
    const fs::path folder = models / std::string(repo::folderName(ctcModelRepo(variant)));
    const auto loaded = CtcModels::downloadAndLoad(folder, variant);
    if (!loaded) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), loaded.error().userMessage().c_str());
        return false;
    }
    bool passed = true;
    const fs::path graph = folder / "AudioEncoder.mlmodelc" / "model.onnx";
    if (auto program = OnnxProgram::load(graph, {}, 1)) {
        std::printf("%s graph: inputs %s; outputs %s\n", name.c_str(), joined((*program)->inputFeatureNames()).c_str(),
                    joined((*program)->outputFeatureNames()).c_str());
    } else {
        std::fprintf(stderr, "%s graph: %s\n", name.c_str(), program.error().userMessage().c_str());
        passed = false;
    }
    std::printf("%s vocabulary: %zu pieces before the blank\n", name.c_str(), loaded->vocabulary.size());
    if (loaded->vocabulary.size() != 1024) passed = false;

    const auto tokenizer = CtcTokenizer::load(folder);
    if (!tokenizer) {
        std::fprintf(stderr, "%s tokenizer: %s\n", name.c_str(), tokenizer.error().userMessage().c_str());
        return false;
    }
    CustomVocabularyContext context;
    for (const std::string& text : {term, absent}) {
        const std::vector<int> ids = (*tokenizer)->encode(text);
        std::string spelled;
        for (const int id : ids) {
            const auto piece = loaded->vocabulary.find(id);
            spelled += (spelled.empty() ? "" : " ") + (piece == loaded->vocabulary.end() ? "?" : piece->second);
        }
        std::printf("%s tokens of \"%s\": %s\n", name.c_str(), text.c_str(), spelled.c_str());
        context.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, ids);
    }

    const CtcKeywordSpotter spotter(*loaded, static_cast<int>(loaded->vocabulary.size()));
    const auto spotted = spotter.spotKeywordsWithLogProbs(audio, context, std::nullopt);
    if (!spotted) {
        std::fprintf(stderr, "%s spotting: %s\n", name.c_str(), spotted.error().userMessage().c_str());
        return false;
    }
    // The head's width is the blank plus the pieces.
    const std::size_t width = spotted->logProbs.empty() ? 0 : spotted->logProbs.front().size();
    std::printf("%s CTC head: %d frames of %zu log-probabilities, %s s each\n", name.c_str(), spotted->totalFrames, width,
                numbertext::fixed(spotted->frameDuration, 3).c_str());
    if (width != loaded->vocabulary.size() + 1) passed = false;
    bool found = false;
    bool falseAlarm = false;
    for (const auto& detection : spotted->detections) {
        std::printf("%s spotted \"%s\" at %s–%s s, score %s\n", name.c_str(), detection.term.text.c_str(),
                    numbertext::fixed(detection.startTime, 2).c_str(), numbertext::fixed(detection.endTime, 2).c_str(),
                    numbertext::fixed(detection.score, 2).c_str());
        if (detection.term.text == term) found = true;
        if (detection.term.text == absent) falseAlarm = true;
    }
    if (!found) std::printf("%s: \"%s\" was not spotted\n", name.c_str(), term.c_str());
    if (falseAlarm) std::printf("%s: \"%s\" was spotted but is not said\n", name.c_str(), absent.c_str());
    return passed && found && !falseAlarm;
}

}  // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    for (const char* required : {"--audio", "--term", "--absent", "--models"}) {
        if (!options.contains(required)) {
            std::fprintf(stderr, "usage: check_real_ctc_models --audio FILE --term TEXT --absent TEXT --models DIR\n");
            return 2;
        }
    }
    const auto audio = AudioConverter().resampleAudioFile(options["--audio"]);
    if (!audio) {
        std::fprintf(stderr, "cannot read the recording: %s\n", audio.error().userMessage().c_str());
        return 1;
    }
    bool passed = true;
    for (const CtcModelVariant variant : allCtcModelVariants) {
        passed = check(variant, options["--models"], *audio, options["--term"], options["--absent"]) && passed;
    }
    std::printf("CTC keyword models: %s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
