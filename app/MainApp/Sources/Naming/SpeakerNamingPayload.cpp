#include "Naming/SpeakerNamingPayload.h"

#include "Naming/Voices/RecognitionEvent.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>

namespace {

using json = nlohmann::json;
using Kind = NamingPayloadError::Kind;

std::unexpected<NamingPayloadError> failure(Kind kind, std::string_view key)
{
    return std::unexpected(NamingPayloadError {kind, std::string(key)});
}

constexpr std::array stageTexts {
    std::pair {SpeakerAnalysisStage::preparingAudio, std::string_view("preparingAudio")},
    std::pair {SpeakerAnalysisStage::transcribingRecording, std::string_view("transcribingRecording")},
    std::pair {SpeakerAnalysisStage::analyzingVoices, std::string_view("analyzingVoices")},
};

// --- Writing -------------------------------------------------------------------------------------

json number(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    return value;
}

// A float widened to double prints digits that read back to the same float.
json vector(const std::vector<float>& values)
{
    json array = json::array();
    array.get_ref<json::array_t&>().reserve(values.size());
    for (const float value : values) {
        array.push_back(number(double(value)));
    }
    return array;
}

std::string fileUrl(const std::filesystem::path& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(path).lexically_normal().string()))
        .toString(QUrl::FullyEncoded)
        .toStdString();
}

json segments(const std::vector<SpeakerNamingData::Segment>& list)
{
    json array = json::array();
    for (const auto& segment : list) {
        array.push_back({{"start", number(segment.start)}, {"end", number(segment.end)}, {"speaker", segment.speaker}});
    }
    return array;
}

json transcriptSegment(const TimestampedSegment& segment)
{
    json words = json::array();
    for (const WordStamp& word : segment.words) {
        json object {{"word", word.word}, {"start", number(word.start)}, {"end", number(word.end)}};
        if (word.confidence) {
            object["confidence"] = number(double(*word.confidence));
        }
        words.push_back(std::move(object));
    }
    json object {{"start", number(segment.start)}, {"end", number(segment.end)}, {"text", segment.text},
                 {"speaker", segment.speaker}, {"words", std::move(words)}};
    if (segment.speechOverlap) {
        object["speechOverlap"] = number(*segment.speechOverlap);
    }
    return object;
}

json chunk(const DiarizationChunkEmbedding& chunk)
{
    return {{"speaker", chunk.speaker},
            {"sourceTrack", std::string(toString(chunk.sourceTrack))},
            {"start", number(chunk.start)},
            {"end", number(chunk.end)},
            {"embedding256", vector(chunk.embedding256)}};
}

// --- Reading -------------------------------------------------------------------------------------

std::expected<double, NamingPayloadError> readNumber(const json& value, std::string_view key)
{
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "NaN") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (text == "Infinity") {
            return std::numeric_limits<double>::infinity();
        }
        if (text == "-Infinity") {
            return -std::numeric_limits<double>::infinity();
        }
    }
    return failure(Kind::wrongType, key);
}

const json* required(const json& object, std::string_view key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::expected<double, NamingPayloadError> requiredNumber(const json& object, std::string_view key)
{
    const json* value = required(object, key);
    if (!value) {
        return failure(Kind::missingKey, key);
    }
    return readNumber(*value, key);
}

std::expected<std::string, NamingPayloadError> requiredText(const json& object, std::string_view key)
{
    const json* value = required(object, key);
    if (!value) {
        return failure(Kind::missingKey, key);
    }
    if (!value->is_string()) {
        return failure(Kind::wrongType, key);
    }
    return value->get<std::string>();
}

std::expected<std::vector<float>, NamingPayloadError> readVector(const json& value, std::string_view key)
{
    if (!value.is_array()) {
        return failure(Kind::wrongType, key);
    }
    std::vector<float> result;
    result.reserve(value.size());
    for (const json& element : value) {
        if (element.is_number()) {
            result.push_back(float(element.get<double>()));
            continue;
        }
        const auto special = readNumber(element, key);
        if (!special) {
            return std::unexpected(special.error());
        }
        result.push_back(float(*special));
    }
    return result;
}

std::expected<std::filesystem::path, NamingPayloadError> readFileUrl(const json& value, std::string_view key)
{
    if (!value.is_string()) {
        return failure(Kind::wrongType, key);
    }
    const QUrl url(QString::fromStdString(value.get<std::string>()), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) {
        return failure(Kind::wrongType, key);
    }
    return std::filesystem::path(url.toLocalFile().toStdString());
}

std::expected<std::vector<SpeakerNamingData::Segment>, NamingPayloadError> readSegments(const json& value,
                                                                                        std::string_view key)
{
    if (!value.is_array()) {
        return failure(Kind::wrongType, key);
    }
    std::vector<SpeakerNamingData::Segment> list;
    list.reserve(value.size());
    for (const json& element : value) {
        if (!element.is_object()) {
            return failure(Kind::wrongType, key);
        }
        auto start = requiredNumber(element, "start");
        auto end = requiredNumber(element, "end");
        auto speaker = requiredText(element, "speaker");
        if (!start || !end || !speaker) {
            return std::unexpected(!start ? start.error() : !end ? end.error() : speaker.error());
        }
        list.push_back({*start, *end, std::move(*speaker)});
    }
    return list;
}

std::expected<TimestampedSegment, NamingPayloadError> readTranscriptSegment(const json& value)
{
    if (!value.is_object()) {
        return failure(Kind::wrongType, "transcriptSegments");
    }
    TimestampedSegment segment;
    auto start = requiredNumber(value, "start");
    auto end = requiredNumber(value, "end");
    auto text = requiredText(value, "text");
    auto speaker = requiredText(value, "speaker");
    if (!start || !end || !text || !speaker) {
        return std::unexpected(!start ? start.error() : !end ? end.error() : !text ? text.error() : speaker.error());
    }
    segment.start = *start;
    segment.end = *end;
    segment.text = std::move(*text);
    segment.speaker = std::move(*speaker);
    if (const json* words = required(value, "words")) {
        if (!words->is_array()) {
            return failure(Kind::wrongType, "words");
        }
        for (const json& element : *words) {
            if (!element.is_object()) {
                return failure(Kind::wrongType, "words");
            }
            auto word = requiredText(element, "word");
            auto wordStart = requiredNumber(element, "start");
            auto wordEnd = requiredNumber(element, "end");
            if (!word || !wordStart || !wordEnd) {
                return std::unexpected(!word ? word.error() : !wordStart ? wordStart.error() : wordEnd.error());
            }
            WordStamp stamp {std::move(*word), *wordStart, *wordEnd, std::nullopt};
            if (const json* confidence = required(element, "confidence")) {
                const auto read = readNumber(*confidence, "confidence");
                if (!read) {
                    return std::unexpected(read.error());
                }
                stamp.confidence = float(*read);
            }
            segment.words.push_back(std::move(stamp));
        }
    }
    if (const json* overlap = required(value, "speechOverlap")) {
        const auto read = readNumber(*overlap, "speechOverlap");
        if (!read) {
            return std::unexpected(read.error());
        }
        segment.speechOverlap = *read;
    }
    return segment;
}

std::expected<DiarizationChunkEmbedding, NamingPayloadError> readChunk(const json& value)
{
    if (!value.is_object()) {
        return failure(Kind::wrongType, "chunkEmbeddings");
    }
    DiarizationChunkEmbedding chunk;
    auto speaker = requiredText(value, "speaker");
    auto track = requiredText(value, "sourceTrack");
    auto start = requiredNumber(value, "start");
    auto end = requiredNumber(value, "end");
    if (!speaker || !track || !start || !end) {
        return std::unexpected(!speaker ? speaker.error() : !track ? track.error() : !start ? start.error() : end.error());
    }
    const auto parsedTrack = transcriptSourceTrackFromString(*track);
    if (!parsedTrack) {
        return failure(Kind::wrongType, "sourceTrack");
    }
    const json* embedding = required(value, "embedding256");
    if (!embedding) {
        return failure(Kind::missingKey, "embedding256");
    }
    auto vectorValue = readVector(*embedding, "embedding256");
    if (!vectorValue) {
        return std::unexpected(vectorValue.error());
    }
    chunk.speaker = std::move(*speaker);
    chunk.sourceTrack = *parsedTrack;
    chunk.start = *start;
    chunk.end = *end;
    chunk.embedding256 = std::move(*vectorValue);
    return chunk;
}

template <class Value, class Read>
std::expected<std::map<std::string, Value>, NamingPayloadError> readMap(const json& object, std::string_view key,
                                                                        Read read)
{
    const json* value = required(object, key);
    if (!value) {
        return failure(Kind::missingKey, key);
    }
    if (!value->is_object()) {
        return failure(Kind::wrongType, key);
    }
    std::map<std::string, Value> result;
    for (const auto& [entryKey, entry] : value->items()) {
        auto read_ = read(entry, key);
        if (!read_) {
            return std::unexpected(read_.error());
        }
        result.emplace(entryKey, std::move(*read_));
    }
    return result;
}

std::expected<std::string, NamingPayloadError> readText(const json& value, std::string_view key)
{
    if (!value.is_string()) {
        return failure(Kind::wrongType, key);
    }
    return value.get<std::string>();
}

}  // namespace

std::string NamingPayloadError::description() const
{
    switch (kind) {
    case Kind::malformedJson:
        return "The naming data is not valid JSON.";
    case Kind::missingKey:
        return "The naming data lacks \"" + detail + "\".";
    case Kind::wrongType:
        return "The naming data has the wrong kind of \"" + detail + "\".";
    case Kind::invalidAnalysisState:
        return "Invalid number of keys found, expected one.";
    case Kind::invalidUtf8:
        return "The naming data is not UTF-8.";
    }
    return {};
}

std::string_view toString(SpeakerAnalysisStage stage)
{
    for (const auto& [value, text] : stageTexts) {
        if (value == stage) {
            return text;
        }
    }
    return "analyzingVoices";
}

json encodeAnalysisState(const SpeakerAnalysisState& state)
{
    using K = SpeakerAnalysisState::Kind;
    switch (state.kind) {
    case K::idle:
        return {{"idle", json::object()}};
    case K::analyzing:
        return {{"analyzing", {{"_0", std::string(toString(state.stage))}}}};
    case K::succeeded:
        return {{"succeeded", {{"previousCount", state.previousCount}}}};
    case K::failed:
        return {{"failed", {{"message", state.message}}}};
    }
    return {{"idle", json::object()}};
}

std::expected<SpeakerAnalysisState, NamingPayloadError> decodeAnalysisState(const json& value)
{
    if (!value.is_object()) {
        return failure(Kind::wrongType, "analysisState");
    }
    static constexpr std::array cases {"idle", "analyzing", "succeeded", "failed"};
    const char* found = nullptr;
    int count = 0;
    for (const char* name : cases) {
        if (value.contains(name)) {
            found = name;
            ++count;
        }
    }
    if (count != 1) {
        return failure(Kind::invalidAnalysisState, "analysisState");
    }
    const json& body = value.at(found);
    if (!body.is_object()) {
        return failure(Kind::wrongType, found);
    }
    const std::string_view name = found;
    if (name == "idle") {
        return SpeakerAnalysisState::idle();
    }
    if (name == "analyzing") {
        const auto stage = requiredText(body, "_0");
        if (!stage) {
            return std::unexpected(stage.error());
        }
        for (const auto& [value_, text] : stageTexts) {
            if (text == *stage) {
                return SpeakerAnalysisState::analyzing(value_);
            }
        }
        return failure(Kind::wrongType, "_0");
    }
    if (name == "succeeded") {
        const json* count_ = required(body, "previousCount");
        if (!count_) {
            return failure(Kind::missingKey, "previousCount");
        }
        if (!count_->is_number_integer()) {
            return failure(Kind::wrongType, "previousCount");
        }
        return SpeakerAnalysisState::succeeded(count_->get<std::int64_t>());
    }
    auto message = requiredText(body, "message");
    if (!message) {
        return std::unexpected(message.error());
    }
    return SpeakerAnalysisState::failed(std::move(*message));
}

std::expected<std::string, NamingPayloadError> encodeNamingPayload(const SpeakerNamingData& data)
{
    json object = json::object();
    object["jobID"] = data.jobID.toString(QUuid::WithoutBraces).toUpper().toStdString();
    object["meetingTitle"] = data.meetingTitle;
    object["mapping"] = data.mapping;
    json times = json::object();
    for (const auto& [key, seconds] : data.speakingTimes) {
        times[key] = number(seconds);
    }
    object["speakingTimes"] = std::move(times);
    json embeddings = json::object();
    for (const auto& [key, values] : data.embeddings) {
        embeddings[key] = vector(values);
    }
    object["embeddings"] = std::move(embeddings);
    if (data.draftNames) {
        object["draftNames"] = *data.draftNames;
    }
    if (data.audioPath) {
        object["audioPath"] = fileUrl(*data.audioPath);
    }
    json stored = json::object();
    for (const auto& [kind, path] : data.storedAudio) {
        stored[kind] = fileUrl(path);
    }
    object["storedAudio"] = std::move(stored);
    object["segments"] = segments(data.segments);
    json transcript = json::array();
    for (const auto& segment : data.transcriptSegments) {
        transcript.push_back(transcriptSegment(segment));
    }
    object["transcriptSegments"] = std::move(transcript);
    json chunks = json::array();
    for (const auto& entry : data.chunkEmbeddings) {
        chunks.push_back(chunk(entry));
    }
    object["chunkEmbeddings"] = std::move(chunks);
    if (data.trackDiarization) {
        object["trackDiarization"] = {{"app", segments(data.trackDiarization->app)},
                                      {"mic", segments(data.trackDiarization->mic)}};
    }
    object["isDualSource"] = data.isDualSource;
    if (data.singleSourceTrack) {
        object["singleSourceTrack"] = std::string(toString(*data.singleSourceTrack));
    }
    object["micDelay"] = number(data.micDelay);
    object["analysisState"] = encodeAnalysisState(data.analysisState);
    try {
        return object.dump();
    } catch (const json::type_error&) {
        return failure(Kind::invalidUtf8, "text");
    }
}

std::expected<SpeakerNamingData, NamingPayloadError> decodeNamingPayload(std::string_view text)
{
    json object;
    try {
        object = vocalbrook::parseJsonOrThrow(text);
    } catch (const json::exception&) {
        return failure(Kind::malformedJson, "payload");
    }
    if (!object.is_object()) {
        return failure(Kind::wrongType, "payload");
    }
    SpeakerNamingData data;
    const auto jobID = requiredText(object, "jobID");
    if (!jobID) {
        return std::unexpected(jobID.error());
    }
    const auto canonical = canonicalUuidText(*jobID);
    if (!canonical) {
        return failure(Kind::wrongType, "jobID");
    }
    data.jobID = QUuid::fromString(QString::fromStdString(*canonical));
    auto title = requiredText(object, "meetingTitle");
    if (!title) {
        return std::unexpected(title.error());
    }
    data.meetingTitle = std::move(*title);
    auto mapping = readMap<std::string>(object, "mapping", readText);
    auto times = readMap<double>(object, "speakingTimes", readNumber);
    auto embeddings = readMap<std::vector<float>>(object, "embeddings", readVector);
    auto stored = readMap<std::filesystem::path>(object, "storedAudio", readFileUrl);
    if (!mapping || !times || !embeddings || !stored) {
        return std::unexpected(!mapping ? mapping.error() : !times ? times.error() : !embeddings ? embeddings.error() : stored.error());
    }
    data.mapping = std::move(*mapping);
    data.speakingTimes = std::move(*times);
    data.embeddings = std::move(*embeddings);
    data.storedAudio = std::move(*stored);
    if (required(object, "draftNames")) {
        auto drafts = readMap<std::string>(object, "draftNames", readText);
        if (!drafts) {
            return std::unexpected(drafts.error());
        }
        data.draftNames = std::move(*drafts);
    }
    if (const json* audio = required(object, "audioPath")) {
        auto path = readFileUrl(*audio, "audioPath");
        if (!path) {
            return std::unexpected(path.error());
        }
        data.audioPath = std::move(*path);
    }
    const json* segmentList = required(object, "segments");
    if (!segmentList) {
        return failure(Kind::missingKey, "segments");
    }
    auto segmentsRead = readSegments(*segmentList, "segments");
    if (!segmentsRead) {
        return std::unexpected(segmentsRead.error());
    }
    data.segments = std::move(*segmentsRead);
    const json* transcript = required(object, "transcriptSegments");
    if (!transcript) {
        return failure(Kind::missingKey, "transcriptSegments");
    }
    if (!transcript->is_array()) {
        return failure(Kind::wrongType, "transcriptSegments");
    }
    for (const json& element : *transcript) {
        auto segment = readTranscriptSegment(element);
        if (!segment) {
            return std::unexpected(segment.error());
        }
        data.transcriptSegments.push_back(std::move(*segment));
    }
    const json* chunks = required(object, "chunkEmbeddings");
    if (!chunks) {
        return failure(Kind::missingKey, "chunkEmbeddings");
    }
    if (!chunks->is_array()) {
        return failure(Kind::wrongType, "chunkEmbeddings");
    }
    for (const json& element : *chunks) {
        auto entry = readChunk(element);
        if (!entry) {
            return std::unexpected(entry.error());
        }
        data.chunkEmbeddings.push_back(std::move(*entry));
    }
    if (const json* tracks = required(object, "trackDiarization")) {
        if (!tracks->is_object()) {
            return failure(Kind::wrongType, "trackDiarization");
        }
        const json* app = required(*tracks, "app");
        const json* mic = required(*tracks, "mic");
        if (!app || !mic) {
            return failure(Kind::missingKey, !app ? "app" : "mic");
        }
        auto appSegments = readSegments(*app, "app");
        auto micSegments = readSegments(*mic, "mic");
        if (!appSegments || !micSegments) {
            return std::unexpected(!appSegments ? appSegments.error() : micSegments.error());
        }
        data.trackDiarization = SpeakerNamingData::TrackDiarization {std::move(*appSegments), std::move(*micSegments)};
    }
    const json* dual = required(object, "isDualSource");
    if (!dual) {
        return failure(Kind::missingKey, "isDualSource");
    }
    if (!dual->is_boolean()) {
        return failure(Kind::wrongType, "isDualSource");
    }
    data.isDualSource = dual->get<bool>();
    if (const json* track = required(object, "singleSourceTrack")) {
        const auto parsed = track->is_string() ? transcriptSourceTrackFromString(track->get<std::string>()) : std::nullopt;
        if (!parsed) {
            return failure(Kind::wrongType, "singleSourceTrack");
        }
        data.singleSourceTrack = *parsed;
    }
    if (const json* delay = required(object, "micDelay")) {
        const auto read = readNumber(*delay, "micDelay");
        if (!read) {
            return std::unexpected(read.error());
        }
        data.micDelay = *read;
    }
    const json* state = required(object, "analysisState");
    if (!state) {
        return failure(Kind::missingKey, "analysisState");
    }
    auto analysis = decodeAnalysisState(*state);
    if (!analysis) {
        return std::unexpected(analysis.error());
    }
    data.analysisState = std::move(*analysis);
    data.revision = QUuid::createUuid();
    return data;
}

std::optional<PlaybackSource> playbackSource(const SpeakerNamingData& data, const std::string& speakerKey)
{
    const auto stored = [&](std::initializer_list<const char*> kinds) -> std::optional<std::filesystem::path> {
        for (const char* kind : kinds) {
            if (const auto found = data.storedAudio.find(kind); found != data.storedAudio.end()) {
                return found->second;
            }
        }
        return std::nullopt;
    };
    const std::optional<PlaybackSource> fallback =
        data.audioPath ? std::optional(PlaybackSource {*data.audioPath, 0}) : std::nullopt;
    if (speakerKey.starts_with("R_")) {
        const auto file = stored({"app16k", "app"});
        return file ? std::optional(PlaybackSource {*file, 0}) : std::nullopt;
    }
    if (speakerKey.starts_with("M_")) {
        const auto file = stored({"mic16k", "mic"});
        return file ? std::optional(PlaybackSource {*file, -data.micDelay}) : std::nullopt;
    }
    if (data.isDualSource) {
        return std::nullopt;
    }
    const auto track = data.singleSourceTrack.value_or(TranscriptSourceTrack::single);
    if (track == TranscriptSourceTrack::single) {
        return fallback;
    }
    const auto file = track == TranscriptSourceTrack::app ? stored({"app16k", "app"}) : stored({"mic16k", "mic"});
    return file ? std::optional(PlaybackSource {*file, 0}) : fallback;
}

int unnamedSpeakerCount(const SpeakerNamingData& data)
{
    int count = 0;
    for (const auto& [key, name] : data.mapping) {
        count += key == name ? 1 : 0;
    }
    return count;
}
