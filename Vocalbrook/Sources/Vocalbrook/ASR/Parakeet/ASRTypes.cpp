#include "ASRTypes.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include <cmath>

namespace vocalbrook {

const ASRConfig& ASRConfig::defaultConfig()
{
    static const ASRConfig config;
    return config;
}

int intraOpThreadsForChunkWorkers(int cores, int workers) noexcept
{
    cores = std::max(1, cores);
    workers = std::max(1, workers);
    if (workers > 1 && 2 * workers >= cores) return 1;
    return std::max(1, cores / workers);
}

ASRConfig ASRConfig::make(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
                          bool streamingEnabled, int streamingThreshold, std::optional<bool> melChunkContext,
                          bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds)
{
    ASRConfig config;
    config.sampleRate = sampleRate;
    config.tdtConfig = std::move(tdtConfig);
    config.encoderHiddenSize = encoderHiddenSize;
    config.parallelChunkConcurrency = parallelChunkConcurrency < 1 ? 1 : parallelChunkConcurrency;
    config.streamingEnabled = streamingEnabled;
    config.streamingThreshold = streamingThreshold;
    config.melChunkContextOverride = melChunkContext;
    config.dualDecodeArbitration = dualDecodeArbitration;
    config.seamGapRepair = seamGapRepair;
    config.seamGapRepairMinGapSeconds
        = std::isnan(seamGapRepairMinGapSeconds) ? 0.5 : std::max(seamGapRepairMinGapSeconds, 0.5);
    return config;
}

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const
{
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

void to_json(nlohmann::json& document, const TokenTiming& timing)
{
    document = nlohmann::json{{"token", timing.token},
                              {"tokenId", timing.tokenId},
                              {"startTime", timing.startTime},
                              {"endTime", timing.endTime},
                              {"confidence", timing.confidence}};
}

void from_json(const nlohmann::json& document, TokenTiming& timing)
{
    document.at("token").get_to(timing.token);
    document.at("tokenId").get_to(timing.tokenId);
    document.at("startTime").get_to(timing.startTime);
    document.at("endTime").get_to(timing.endTime);
    document.at("confidence").get_to(timing.confidence);
}

void to_json(nlohmann::json& document, const WordTiming& timing)
{
    document = nlohmann::json{{"word", timing.word}, {"startTime", timing.startTime}, {"endTime", timing.endTime}};
}

void from_json(const nlohmann::json& document, WordTiming& timing)
{
    document.at("word").get_to(timing.word);
    document.at("startTime").get_to(timing.startTime);
    document.at("endTime").get_to(timing.endTime);
}

void to_json(nlohmann::json& document, const ASRResult& result)
{
    document = nlohmann::json::object();
    document["text"] = result.text;
    document["confidence"] = result.confidence;
    document["duration"] = result.duration;
    document["processingTime"] = result.processingTime;
    if (result.tokenTimings) document["tokenTimings"] = *result.tokenTimings;
    if (result.performanceMetrics) document["performanceMetrics"] = *result.performanceMetrics;
    if (result.ctcDetectedTerms) document["ctcDetectedTerms"] = *result.ctcDetectedTerms;
    if (result.ctcAppliedTerms) document["ctcAppliedTerms"] = *result.ctcAppliedTerms;
}

void from_json(const nlohmann::json& document, ASRResult& result)
{
    document.at("text").get_to(result.text);
    document.at("confidence").get_to(result.confidence);
    document.at("duration").get_to(result.duration);
    document.at("processingTime").get_to(result.processingTime);
    const auto optionalField = [&document]<class T>(const char* key, std::optional<T>& field) {
        const auto found = document.find(key);
        if (found == document.end() || found->is_null()) {
            field.reset();
        } else {
            field = found->template get<T>();
        }
    };
    optionalField("tokenTimings", result.tokenTimings);
    optionalField("performanceMetrics", result.performanceMetrics);
    optionalField("ctcDetectedTerms", result.ctcDetectedTerms);
    optionalField("ctcAppliedTerms", result.ctcAppliedTerms);
}

std::string encodeResult(const ASRResult& result)
{
    return nlohmann::json(result).dump();
}

std::expected<ASRResult, ResultDecodingError> decodeResult(std::string_view json)
{
    try {
        return vocalbrook::parseJsonOrThrow(json).get<ASRResult>();
    } catch (const nlohmann::json::exception& failure) {
        return std::unexpected(ResultDecodingError{failure.what()});
    }
}

namespace {

constexpr std::string_view kBoundary = "\u2581";

// Unicode space separators (Zs) and the tab, in UTF-8.
std::size_t spaceLengthAt(std::string_view text, std::size_t at)
{
    static constexpr std::string_view spaces[] = {" ",  "\t", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                  "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                  "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
    for (std::string_view space : spaces) {
        if (text.substr(at).starts_with(space)) return space.size();
    }
    return 0;
}

std::string trimSpacesAndTabs(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = spaceLengthAt(text, begin);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        bool trimmed = false;
        for (std::size_t length : {1u, 2u, 3u}) {
            if (end - begin >= length && spaceLengthAt(text, end - length) == length) {
                end -= length;
                trimmed = true;
                break;
            }
        }
        if (!trimmed) break;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings)
{
    std::vector<WordTiming> words;
    std::string current;
    double start = 0.0;
    double end = 0.0;
    const auto close = [&] {
        std::string word = trimSpacesAndTabs(current);
        if (!word.empty()) words.push_back({std::move(word), start, end});
        current.clear();
    };
    for (const TokenTiming& timing : tokenTimings) {
        const std::string_view token = timing.token;
        if (token.empty() || token == "<blank>" || token == "<pad>") continue;
        if (token.starts_with(kBoundary) || token.starts_with(' ')) {
            close();
            current = std::string(token.substr(token.starts_with(' ') ? 1 : kBoundary.size()));
            start = timing.startTime;
            end = timing.endTime;
        } else if (!current.empty()) {
            current += token;
            end = timing.endTime;
        } else {
            current = std::string(token);
            start = timing.startTime;
            end = timing.endTime;
        }
    }
    close();
    return words;
}

}  // namespace vocalbrook
