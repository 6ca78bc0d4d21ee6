// How long a caption takes from the capture thread to the captions state, beside the recogniser's
// own time on the same windows. Noise bursts and silences at real time in 20 ms buffers into both
// channels' sinks; the speech package's end-of-utterance recogniser on its tiny 320 ms model set.
//   build/app/MainApp/Tests/LiveCaptions/bench_live_captions [seconds]
// Partial: from the sink call of the buffer whose processing raised the partial to applyPartial.
// Final: from the sink call of the buffer whose processing confirmed the end of utterance to
// applyFinalized (the speaker match included). Targets: p95 beyond the recogniser's own time
// under 50 ms (partial) and 150 ms (final).
// Through the sound server (under scripts/with-test-services): noise bursts spoken by
// MicFeeder::speakNow into the test daemon's microphone while a recording runs, each burst's
// first partial timed from the burst's start and its final from the burst's end; these include
// the recogniser's 320 ms chunk and the 1,280 ms end-of-utterance wait.
#include "Capture/DualSourceRecorder.h"
#include "SoundServerSupport.h"
#include "LiveCaptions/LiveTranscriptionController.h"
#include "LiveCaptionsFakes.h"
#include "BenchLines.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace livecaptionstest;

namespace {

// The recogniser with its calls timed and counted: which ingest raised a partial or an end.
class TimedRecognizer final : public EouStreamingAsrManaging {
public:
    explicit TimedRecognizer(std::shared_ptr<EouStreamingAsrManaging> inner) : m_inner(std::move(inner)) { }
    void setPartialCallback(TextCallback callback) override
    {
        m_inner->setPartialCallback([this, callback = std::move(callback)](std::string text) {
            raisedPartial = true;
            callback(std::move(text));
        });
    }
    void setEouCallback(TextCallback callback) override
    {
        m_inner->setEouCallback([this, callback = std::move(callback)](std::string text) {
            raisedEou = true;
            callback(std::move(text));
        });
    }
    QCoro::Task<std::expected<void, CaptionRecognitionError>> loadModels() override { return m_inner->loadModels(); }
    std::expected<void, CaptionRecognitionError> appendAudio(std::vector<float> samples) override
    {
        ++ingests;
        return m_inner->appendAudio(std::move(samples));
    }
    QCoro::Task<std::expected<void, CaptionRecognitionError>> processBufferedAudio() override
    {
        raisedPartial = raisedEou = false;
        const auto start = Clock::now();
        auto processing = m_inner->processBufferedAudio();
        auto result = co_await std::move(processing);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (raisedPartial) partialWork.push_back(ms);
        if (raisedEou) eouWork.push_back(ms);
        current = ingests - 1;
        co_return result;
    }
    std::vector<std::int64_t> eouTimestampsMs() override { return m_inner->eouTimestampsMs(); }
    QCoro::Task<std::expected<std::string, CaptionRecognitionError>> finish() override { return m_inner->finish(); }
    QCoro::Task<> reset() override { return m_inner->reset(); }

    std::atomic<bool> raisedPartial = false;
    std::atomic<bool> raisedEou = false;
    std::size_t ingests = 0;
    std::size_t current = 0;  // the ingest whose processing ran last
    std::vector<double> partialWork;
    std::vector<double> eouWork;

private:
    std::shared_ptr<EouStreamingAsrManaging> m_inner;
};

std::vector<float> burstsAndSilences(double seconds)
{
    std::mt19937 generator(7);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> samples;
    for (bool loud = false; double(samples.size()) < seconds * 16000.0; loud = !loud) {
        const double length = loud ? 0.8 + 0.4 * double(samples.size() % 3) : 1.9;
        for (std::size_t i = 0; i < std::size_t(length * 16000.0); ++i) samples.push_back(loud ? noise(generator) : 0.0f);
    }
    return samples;
}

struct Figures {
    double p50 = 0, p95 = 0, max = 0;
};
Figures figures(std::vector<double> values)
{
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, std::size_t(q * double(values.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95), values.back()};
}
void print(const char* what, const std::vector<double>& values)
{
    const Figures f = figures(values);
    std::printf("%-34s n=%3zu  p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, values.size(), f.p50, f.p95, f.max);
}

struct Bursts {
    std::vector<float> samples;
    std::vector<std::pair<double, double>> spans;  // each burst's start and end, in seconds
};
Bursts spokenBursts(int count)
{
    std::mt19937 generator(11);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    Bursts bursts;
    bursts.samples.assign(8000, 0.0f);
    for (int k = 0; k < count; ++k) {
        const double start = double(bursts.samples.size()) / 16000.0;
        const std::size_t length = std::size_t((0.8 + 0.2 * double(k % 3)) * 16000.0);
        for (std::size_t i = 0; i < length; ++i) bursts.samples.push_back(noise(generator));
        bursts.spans.emplace_back(start, double(bursts.samples.size()) / 16000.0);
        bursts.samples.resize(bursts.samples.size() + 2 * 16000, 0.0f);
    }
    return bursts;
}

// The first time in `times` at or after `from` and before `until`, less `from`, in ms.
std::optional<double> firstAfter(const std::vector<double>& times, double from, double until)
{
    for (const double at : times) {
        if (at >= from && at < until) return (at - from) * 1000.0;
    }
    return std::nullopt;
}

void throughTheSoundServer(const fs::path& models, int count)
{
    if (!soundtest::soundServerAvailable()) {
        std::printf("through the sound server: skipped (run under scripts/with-test-services)\n");
        return;
    }
    QTemporaryDir folder;
    const fs::path root = fs::path(folder.path().toStdString());
    LiveCaptionsState state("Me", "Remote");
    LiveTranscriptionController::Parts parts;
    parts.vad = std::make_shared<SilentVAD>();
    parts.captions = &state;
    parts.speakerMatcher = std::make_shared<NamingMatcher>();
    parts.engineLanguage = "en";
    parts.eouSessionFactory = [models] { return std::make_shared<VocalbrookEouRecognizer>(models); };
    auto controller = LiveTranscriptionController::make(std::move(parts));
    QCoro::waitFor(controller->prepare());
    QCoro::waitFor(controller->prepareForNextRecording());

    const Bursts bursts = spokenBursts(count);
    const double length = double(bursts.samples.size()) / 16000.0;
    std::vector<double> partialAt, finalAt;  // host seconds
    QObject::connect(&state, &LiveCaptionsState::hypothesisMicChanged, [&] {
        if (!state.hypothesisMic().empty()) partialAt.push_back(soundtest::hostSecondsNow());
    });
    QObject::connect(&state, &LiveCaptionsState::recentFinalsChanged, [&] {
        if (!state.recentFinals().empty() && state.recentFinals().back().channel == LiveCaptionChannel::mic) {
            finalAt.push_back(soundtest::hostSecondsNow());
        }
    });

    (void)soundtest::speak("the call goes on while we talk", root / "call.wav", 0, length + 4.0);
    soundtest::MicFeeder feeder(bursts.samples);
    DualSourceRecorder recorder(root / "capture");
    recorder.micLiveSink = controller->micSink();
    recorder.appLiveSink = controller->appSink();
    soundtest::Child player({"paplay", (root / "call.wav").string()});
    RecordingStart request;
    request.primaryPID = player.pid();
    request.micDeviceUID = soundtest::MicFeeder::source();
    if (!recorder.start(request)) {
        std::fprintf(stderr, "through the sound server: the recording did not start\n");
        return;
    }
    const double spokenAt = feeder.speakNow();
    // The last burst's final comes an end-of-utterance wait after the speech; a busy machine may
    // take longer, so wait for it rather than for a time.
    const auto deadline = Clock::now() + std::chrono::seconds(int(length) + 60);
    while (Clock::now() < deadline && !(feeder.finishedSpeaking() && finalAt.size() >= bursts.spans.size())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    (void)recorder.discard();
    QCoro::waitFor(controller->flush());

    std::vector<double> partial, final;
    for (std::size_t k = 0; k < bursts.spans.size(); ++k) {
        const double start = spokenAt + bursts.spans[k].first;
        const double end = spokenAt + bursts.spans[k].second;
        const bool last = k + 1 == bursts.spans.size();
        const double nextStart = last ? 1e300 : spokenAt + bursts.spans[k + 1].first;
        // A burst's final may come after the next burst has begun, never after that one ended.
        const double nextEnd = last ? 1e300 : spokenAt + bursts.spans[k + 1].second;
        if (const auto ms = firstAfter(partialAt, start, nextStart)) partial.push_back(*ms);
        if (const auto ms = firstAfter(finalAt, end, nextEnd)) final.push_back(*ms);
    }
    std::printf("through the sound server: %zu bursts spoken into the microphone, %zu partials and %zu finals timed\n",
                bursts.spans.size(), partial.size(), final.size());
    print("burst start -> first partial", partial);
    print("burst end -> final (match in)", final);
}

}  // namespace

int main(int argc, char** argv)
{
    benchlines::requirePath("live_captions", VOCALBROOK_STREAMING_GRAPHS, "streaming graph folder");
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    QTemporaryDir folder;
    const fs::path root = fs::path(folder.path().toStdString());
    fs::create_directories(root / "parakeet-eou-streaming");
    fs::copy(fs::path(VOCALBROOK_STREAMING_GRAPHS) / "eou" / "320ms", root / "parakeet-eou-streaming" / "320ms",
             fs::copy_options::recursive);

    LiveCaptionsState state("Me", "Remote");
    std::vector<std::shared_ptr<TimedRecognizer>> recognizers;  // mic, app
    LiveTranscriptionController::Parts parts;
    parts.vad = std::make_shared<SilentVAD>();
    parts.captions = &state;
    parts.speakerMatcher = std::make_shared<NamingMatcher>();
    parts.engineLanguage = "en";
    parts.eouSessionFactory = [&]() -> std::shared_ptr<EouStreamingAsrManaging> {
        recognizers.push_back(std::make_shared<TimedRecognizer>(std::make_shared<VocalbrookEouRecognizer>(root)));
        return recognizers.back();
    };
    auto controller = LiveTranscriptionController::make(std::move(parts));
    QCoro::waitFor(controller->prepare());
    QCoro::waitFor(controller->prepareForNextRecording());
    if (recognizers.size() != 2) {
        std::fprintf(stderr, "the recognisers did not load\n");
        return 1;
    }

    const auto audio = burstsAndSilences(seconds);
    const std::size_t buffers = audio.size() / 320;
    std::vector<Clock::time_point> sinkAt[2];
    sinkAt[0].resize(buffers);
    sinkAt[1].resize(buffers);
    std::vector<double> partial, final;
    const auto latency = [&](int channel) {
        const std::size_t index = recognizers[std::size_t(channel)]->current;
        return std::chrono::duration<double, std::milli>(Clock::now() - sinkAt[channel][index]).count();
    };
    QObject::connect(&state, &LiveCaptionsState::hypothesisMicChanged, [&] {
        if (!state.hypothesisMic().empty()) partial.push_back(latency(0));
    });
    QObject::connect(&state, &LiveCaptionsState::hypothesisAppChanged, [&] {
        if (!state.hypothesisApp().empty()) partial.push_back(latency(1));
    });
    QObject::connect(&state, &LiveCaptionsState::recentFinalsChanged, [&] {
        if (!state.recentFinals().empty()) final.push_back(latency(state.recentFinals().back().channel == LiveCaptionChannel::app ? 1 : 0));
    });

    const auto mic = controller->micSink();
    const auto appSink = controller->appSink();
    std::atomic<bool> fed = false;
    std::thread capture([&] {
        const auto start = Clock::now();
        for (std::size_t k = 0; k < buffers; ++k) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * k));
            const std::vector<float> samples(audio.begin() + std::ptrdiff_t(k * 320), audio.begin() + std::ptrdiff_t((k + 1) * 320));
            sinkAt[0][k] = Clock::now();
            mic(audiotap::LiveAudioBuffer{samples, 1, 16000, 0});
            sinkAt[1][k] = Clock::now();
            appSink(audiotap::LiveAudioBuffer{samples, 1, 16000, 0});
        }
        fed = true;
    });
    while (!fed) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    capture.join();
    QCoro::waitFor(controller->flush());
    throughTheSoundServer(root, std::max(3, int(seconds / 3.0)));

    std::vector<double> partialWork, eouWork;
    for (const auto& r : recognizers) {
        partialWork.insert(partialWork.end(), r->partialWork.begin(), r->partialWork.end());
        eouWork.insert(eouWork.end(), r->eouWork.begin(), r->eouWork.end());
    }
    std::printf("%.0f s of audio, 20 ms buffers at real time into both sinks\n", seconds);
    print("sink -> applyPartial", partial);
    print("  recogniser on those windows", partialWork);
    print("sink -> applyFinalized (match in)", final);
    print("  recogniser on those windows", eouWork);
    const double partialBeyond = figures(partial).p95 - figures(partialWork).p95;
    const double finalBeyond = figures(final).p95 - figures(eouWork).p95;
    std::printf("p95 beyond the recogniser: partial %.2f ms (target < 50), final %.2f ms (target < 150)\n", partialBeyond,
                finalBeyond);
    const benchlines::Printer bench("live_captions");
    bench.figure("partial_p95_beyond_recogniser", partialBeyond, "ms", benchlines::below(50));
    bench.figure("final_p95_beyond_recogniser", finalBeyond, "ms", benchlines::below(150));
    return 0;
}
