#include "BuiltinPrograms.h"

#include "AudioMelSpectrogram.h"
#include "OnnxProgram.h"
#include "PldaModel.h"
#include "RealPowerSpectrum.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <numbers>
#include <numeric>
#include <optional>
#include <sstream>

namespace vocalbrook {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Arrays = MLProgram::Arrays;

namespace {

MLModelError programError(MLModelError::Kind kind, std::string detail)
{
    return MLModelError{kind, std::move(detail)};
}

// The array's values as float32 in row-major order; no copy when it already is that.
std::span<const float> floatsOf(const MLMultiArray& array, std::vector<float>& scratch)
{
    const auto count = static_cast<std::size_t>(array.count());
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous() && !array.hasNegativeStrides())
        return {static_cast<const float*>(array.dataPointer()), count};
    scratch.resize(count);
    for (std::size_t i = 0; i < count; ++i) scratch[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
    return scratch;
}

std::expected<MLMultiArray::Pointer, MLModelError> floatArray(std::vector<std::int64_t> shape,
                                                              std::span<const float> values)
{
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    if (!array) return array;
    if (!values.empty()) std::memcpy((*array)->dataPointer(), values.data(), values.size_bytes());
    return array;
}

std::expected<const MLMultiArray*, MLModelError> inputNamed(const Arrays& inputs, const std::string& name)
{
    const auto found = inputs.find(name);
    if (found == inputs.end() || !found->second) return std::unexpected(programError(MLModelError::Kind::missingInput, name));
    return found->second.get();
}

// The audio of a [1, N] or [N] input, cut to the valid length when a length input is given.
std::expected<std::span<const float>, MLModelError> audioOf(const Arrays& inputs, const MLModelDescription& description,
                                                            std::vector<float>& scratch)
{
    const auto audio = inputNamed(inputs, description.inputs.at(0).name);
    if (!audio) return std::unexpected(audio.error());
    std::span<const float> samples = floatsOf(**audio, scratch);
    if (description.inputs.size() > 1) {
        const auto length = inputs.find(description.inputs[1].name);
        if (length != inputs.end() && length->second && length->second->count() > 0) {
            const double valid = (*length->second)[0];
            if (valid >= 0 && valid < static_cast<double>(samples.size()))
                samples = samples.first(static_cast<std::size_t>(valid));
        }
    }
    return samples;
}

// ---- logMel ----

class LogMelProgram final : public MLProgram {
public:
    LogMelProgram(const MLModelDescription& description, const AudioMelSpectrogram::Configuration& configuration,
                  bool normalizePerFeature, bool wholeInput)
        : m_description(description), m_normalizePerFeature(normalizePerFeature), m_wholeInput(wholeInput),
          m_configuration(configuration)
    {
        m_idle.push_back(std::make_unique<AudioMelSpectrogram>(configuration));
    }

    std::expected<Arrays, MLModelError> run(const Arrays& inputs, const Arrays&) const override
    {
        std::vector<float> scratch;
        const auto audio = audioOf(inputs, m_description, scratch);
        if (!audio) return std::unexpected(audio.error());
        AudioMelSpectrogram::FlatResult result = Lease(*this)->computeFlat(*audio, 0.0f);
        if (m_wholeInput) widenToWholeInput(result, inputs);
        if (m_normalizePerFeature) normalizePerFeature(result, m_configuration.nMels);
        Arrays outputs;
        auto mel = floatArray({1, m_configuration.nMels, result.numFrames}, result.mel);
        if (!mel) return std::unexpected(mel.error());
        outputs.emplace(m_description.outputs.at(0).name, std::move(*mel));
        if (m_description.outputs.size() > 1) {
            auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
            if (!length) return std::unexpected(length.error());
            (*length)->setValue(0, result.melLength);
            outputs.emplace(m_description.outputs[1].name, std::move(*length));
        }
        return outputs;
    }

private:
    // A spectrogram's work buffers serve one computation at a time. Chunk workers share this
    // model, so each caller borrows one of its own instead of queueing behind the others; the
    // pool grows to the number of callers that ever ran at once.
    class Lease {
    public:
        explicit Lease(const LogMelProgram& program) : m_program(program)
        {
            {
                const std::lock_guard guard(program.m_lock);
                if (!program.m_idle.empty()) {
                    m_spectrogram = std::move(program.m_idle.back());
                    program.m_idle.pop_back();
                }
            }
            if (!m_spectrogram) m_spectrogram = std::make_unique<AudioMelSpectrogram>(program.m_configuration);
        }
        ~Lease()
        {
            const std::lock_guard guard(m_program.m_lock);
            m_program.m_idle.push_back(std::move(m_spectrogram));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        AudioMelSpectrogram* operator->() const { return m_spectrogram.get(); }

    private:
        const LogMelProgram& m_program;
        std::unique_ptr<AudioMelSpectrogram> m_spectrogram;
    };

    // A fixed-size model gives frame slots for its whole input, the valid ones first and zeros
    // after them; its callers count frames against the whole window.
    void widenToWholeInput(AudioMelSpectrogram::FlatResult& result, const Arrays& inputs) const
    {
        const auto audio = inputs.find(m_description.inputs.at(0).name);
        if (audio == inputs.end() || !audio->second) return;
        const long samples = static_cast<long>(audio->second->count());
        const long frames = (samples + 2 * (m_configuration.nFFT / 2) - m_configuration.winLength)
                                / m_configuration.hopLength
                            + 1;
        const long padTo = m_configuration.padTo;
        const long slots = ((std::max(frames, 1L) - 1) / padTo + 1) * padTo;
        if (slots <= result.numFrames) return;
        const auto bands = static_cast<std::size_t>(m_configuration.nMels);
        const auto from = static_cast<std::size_t>(result.numFrames);
        std::vector<float> wide(bands * static_cast<std::size_t>(slots), 0.0f);
        for (std::size_t band = 0; band < bands; ++band) {
            std::copy_n(result.mel.data() + band * from, std::min<std::size_t>(from, static_cast<std::size_t>(result.melLength)),
                        wide.data() + band * static_cast<std::size_t>(slots));
        }
        result.mel = std::move(wide);
        result.numFrames = static_cast<int>(slots);
    }

    // Each band to zero mean and unit standard deviation (unbiased, plus 1e-5) over the valid
    // frames; the frames after them are zero.
    static void normalizePerFeature(AudioMelSpectrogram::FlatResult& result, int nMels)
    {
        const auto frames = static_cast<std::size_t>(result.numFrames);
        const auto valid = static_cast<std::size_t>(std::max(result.melLength, 0));
        for (std::size_t band = 0; band < static_cast<std::size_t>(nMels); ++band) {
            float* row = result.mel.data() + band * frames;
            double sum = 0.0;
            for (std::size_t t = 0; t < valid; ++t) sum += row[t];
            const double mean = valid > 0 ? sum / static_cast<double>(valid) : 0.0;
            double squares = 0.0;
            for (std::size_t t = 0; t < valid; ++t) squares += (row[t] - mean) * (row[t] - mean);
            const double deviation = (valid > 1 ? std::sqrt(squares / static_cast<double>(valid - 1)) : 0.0) + 1e-5;
            for (std::size_t t = 0; t < valid; ++t) row[t] = static_cast<float>((row[t] - mean) / deviation);
            std::fill(row + valid, row + frames, 0.0f);
        }
    }

    MLModelDescription m_description;
    bool m_normalizePerFeature = false;
    bool m_wholeInput = false;
    AudioMelSpectrogram::Configuration m_configuration;
    mutable std::mutex m_lock;  // guards m_idle only
    mutable std::vector<std::unique_ptr<AudioMelSpectrogram>> m_idle;
};

std::expected<std::unique_ptr<MLProgram>, MLModelError> makeLogMel(const MLModelDescription& description,
                                                                   const json& parameters)
{
    AudioMelSpectrogram::Configuration configuration;
    configuration.sampleRate = parameters.value("sampleRate", configuration.sampleRate);
    configuration.nMels = parameters.value("nMels", configuration.nMels);
    configuration.nFFT = parameters.value("nFFT", configuration.nFFT);
    configuration.hopLength = parameters.value("hopLength", configuration.hopLength);
    configuration.winLength = parameters.value("winLength", configuration.winLength);
    configuration.preemph = parameters.value("preemph", configuration.preemph);
    configuration.padTo = parameters.value("padTo", configuration.padTo);
    configuration.logFloor = parameters.value("logFloor", configuration.logFloor);
    configuration.windowPeriodic = parameters.value("windowPeriodic", configuration.windowPeriodic);
    const std::string floorMode = parameters.value("logFloorMode", std::string("additive"));
    if (floorMode != "additive" && floorMode != "clamped")
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "logFloorMode is additive or clamped"));
    configuration.logFloorMode = floorMode == "additive" ? AudioMelSpectrogram::LogFloorMode::additive
                                                         : AudioMelSpectrogram::LogFloorMode::clamped;
    if (configuration.nMels < 1 || configuration.nFFT < 2 || configuration.hopLength < 1
        || configuration.winLength < 1 || configuration.winLength > configuration.nFFT || configuration.padTo < 1) {
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "logMel: sizes out of range"));
    }
    const std::string normalize = parameters.value("normalize", std::string("none"));
    if (normalize != "none" && normalize != "perFeature")
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "normalize is none or perFeature"));
    if (description.outputs.empty())
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "logMel declares no output"));
    return std::make_unique<LogMelProgram>(description, configuration, normalize == "perFeature",
                                           parameters.value("wholeInput", false));
}

// ---- filterBank ----

// Kaldi's compute-fbank-feats (and torchaudio's compliance.kaldi.fbank) with snip_edges, no
// dither and no energy term.
class FilterBankProgram final : public MLProgram {
public:
    struct Settings {
        int sampleRate = 16000;
        int numMelBins = 80;
        double frameLengthMs = 25.0;
        double frameShiftMs = 10.0;
        double preemphasis = 0.97;
        double lowFreq = 20.0;
        double highFreq = 0.0;  // ≤ 0: that far below the Nyquist frequency
        std::string window = "povey";
        bool removeDcOffset = true;
        double inputScale = 1.0;  // 32768 for models trained on 16-bit sample values
        bool subtractMean = false;  // per bin, over the utterance's frames
        // Low frame rate: every `lfrShift` frames, `lfrWindow` consecutive frames side by side.
        int lfrWindow = 1;
        int lfrShift = 1;
        // (x + shift) × scale per value of the (stacked) output frame; empty: none.
        std::vector<float> cmvnShift;
        std::vector<float> cmvnScale;
    };

    FilterBankProgram(const MLModelDescription& description, Settings settings)
        : m_description(description), m_settings(std::move(settings))
    {
        m_frameLength = static_cast<std::size_t>(m_settings.sampleRate * m_settings.frameLengthMs / 1000.0);
        m_frameShift = static_cast<std::size_t>(m_settings.sampleRate * m_settings.frameShiftMs / 1000.0);
        m_paddedLength = std::bit_ceil(m_frameLength);
        m_transform = std::make_unique<RealPowerSpectrum>(m_paddedLength);
        m_window.resize(m_frameLength);
        const double denominator = static_cast<double>(m_frameLength - 1);
        for (std::size_t i = 0; i < m_frameLength; ++i) {
            const double cosine = std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / denominator);
            if (m_settings.window == "hamming")
                m_window[i] = 0.54 - 0.46 * cosine;
            else if (m_settings.window == "hanning")
                m_window[i] = 0.5 - 0.5 * cosine;
            else if (m_settings.window == "rectangular")
                m_window[i] = 1.0;
            else
                m_window[i] = std::pow(0.5 - 0.5 * cosine, 0.85);
        }
        // Triangles on the mel scale 1127·ln(1 + f/700) over the transform's bins below Nyquist.
        const auto mel = [](double frequency) { return 1127.0 * std::log(1.0 + frequency / 700.0); };
        const double nyquist = 0.5 * m_settings.sampleRate;
        const double high = m_settings.highFreq > 0 ? m_settings.highFreq : nyquist + m_settings.highFreq;
        const double melLow = mel(m_settings.lowFreq);
        const double delta = (mel(high) - melLow) / (m_settings.numMelBins + 1);
        const std::size_t fftBins = m_paddedLength / 2;
        const double binWidth = static_cast<double>(m_settings.sampleRate) / static_cast<double>(m_paddedLength);
        m_banks.assign(static_cast<std::size_t>(m_settings.numMelBins), std::vector<double>(fftBins, 0.0));
        for (int bin = 0; bin < m_settings.numMelBins; ++bin) {
            const double left = melLow + bin * delta;
            const double center = left + delta;
            const double right = center + delta;
            for (std::size_t k = 0; k < fftBins; ++k) {
                const double m = mel(binWidth * static_cast<double>(k));
                if (m <= left || m >= right) continue;
                m_banks[static_cast<std::size_t>(bin)][k]
                    = m <= center ? (m - left) / (center - left) : (right - m) / (right - center);
            }
        }
        for (const std::vector<double>& bank : m_banks) {
            const auto first = std::find_if(bank.begin(), bank.end(), [](double w) { return w != 0.0; });
            const auto last = std::find_if(bank.rbegin(), bank.rend(), [](double w) { return w != 0.0; });
            m_bankFirst.push_back(static_cast<std::size_t>(first - bank.begin()));
            m_bankEnd.push_back(first == bank.end() ? m_bankFirst.back() : static_cast<std::size_t>(bank.rend() - last));
        }
    }

    std::expected<Arrays, MLModelError> run(const Arrays& inputs, const Arrays&) const override
    {
        std::vector<float> scratch;
        const auto audio = audioOf(inputs, m_description, scratch);
        if (!audio) return std::unexpected(audio.error());
        const std::size_t frames
            = audio->size() < m_frameLength ? 0 : 1 + (audio->size() - m_frameLength) / m_frameShift;
        const auto bins = static_cast<std::size_t>(m_settings.numMelBins);
        std::vector<float> features(frames * bins);
        std::vector<double> frame(m_frameLength);
        RealPowerSpectrum::Scratch work(*m_transform);
        std::vector<double> windowed(m_frameLength);
        std::vector<double> power(m_paddedLength / 2);
        for (std::size_t t = 0; t < frames; ++t) {
            for (std::size_t i = 0; i < m_frameLength; ++i)
                frame[i] = static_cast<double>((*audio)[t * m_frameShift + i]) * m_settings.inputScale;
            if (m_settings.removeDcOffset) {
                const double mean = std::accumulate(frame.begin(), frame.end(), 0.0) / static_cast<double>(frame.size());
                for (double& value : frame) value -= mean;
            }
            for (std::size_t i = m_frameLength; i-- > 1;) frame[i] -= m_settings.preemphasis * frame[i - 1];
            frame[0] -= m_settings.preemphasis * frame[0];
            for (std::size_t i = 0; i < m_frameLength; ++i) windowed[i] = frame[i] * m_window[i];
            m_transform->power(windowed, work, power);
            for (std::size_t b = 0; b < bins; ++b) {
                double energy = 0.0;
                const std::vector<double>& bank = m_banks[b];
                // Only the bins under the triangle.
                for (std::size_t k = m_bankFirst[b]; k < m_bankEnd[b]; ++k) energy += bank[k] * power[k];
                features[t * bins + b] = static_cast<float>(
                    std::log(std::max(energy, static_cast<double>(std::numeric_limits<float>::epsilon()))));
            }
        }
        if (m_settings.subtractMean && frames > 0) {
            for (std::size_t b = 0; b < bins; ++b) {
                double sum = 0.0;
                for (std::size_t t = 0; t < frames; ++t) sum += features[t * bins + b];
                const auto mean = static_cast<float>(sum / static_cast<double>(frames));
                for (std::size_t t = 0; t < frames; ++t) features[t * bins + b] -= mean;
            }
        }
        std::size_t width = bins;
        std::size_t outputFrames = frames;
        if (m_settings.lfrWindow > 1 || m_settings.lfrShift > 1)
            features = lowFrameRate(features, frames, bins, outputFrames, width);
        if (!m_settings.cmvnShift.empty()) {
            for (std::size_t t = 0; t < outputFrames; ++t) {
                float* row = features.data() + t * width;
                for (std::size_t i = 0; i < width; ++i) row[i] = (row[i] + m_settings.cmvnShift[i]) * m_settings.cmvnScale[i];
            }
        }
        std::vector<std::int64_t> shape
            = {1, static_cast<std::int64_t>(outputFrames), static_cast<std::int64_t>(width)};
        if (m_description.outputs.at(0).shape.size() == 2) shape.erase(shape.begin());
        auto array = floatArray(std::move(shape), features);
        if (!array) return std::unexpected(array.error());
        Arrays outputs;
        outputs.emplace(m_description.outputs.at(0).name, std::move(*array));
        return outputs;
    }

    // The stacking the models were trained with: (m − 1) / 2 copies of the first frame in front,
    // then ⌈T / n⌉ windows of m frames every n frames; a window that runs past the end is filled
    // with the last frame.
    std::vector<float> lowFrameRate(const std::vector<float>& features, std::size_t frames, std::size_t bins,
                                    std::size_t& outputFrames, std::size_t& width) const
    {
        const auto m = static_cast<std::size_t>(m_settings.lfrWindow);
        const auto n = static_cast<std::size_t>(m_settings.lfrShift);
        width = m * bins;
        outputFrames = (frames + n - 1) / n;
        std::vector<float> stacked(outputFrames * width);
        const std::size_t front = (m - 1) / 2;
        for (std::size_t t = 0; t < outputFrames; ++t) {
            for (std::size_t j = 0; j < m; ++j) {
                // Position in the padded sequence, then back to a source frame.
                const std::size_t padded = t * n + j;
                const std::size_t source = padded < front ? 0 : std::min(padded - front, frames - 1);
                std::copy_n(features.begin() + static_cast<std::ptrdiff_t>(source * bins), bins,
                            stacked.begin() + static_cast<std::ptrdiff_t>(t * width + j * bins));
            }
        }
        return stacked;
    }

private:
    MLModelDescription m_description;
    Settings m_settings;
    std::size_t m_frameLength = 400;
    std::size_t m_frameShift = 160;
    std::size_t m_paddedLength = 512;
    std::unique_ptr<RealPowerSpectrum> m_transform;
    std::vector<double> m_window;
    std::vector<std::vector<double>> m_banks;
    std::vector<std::size_t> m_bankFirst;  // each bank's non-zero bins: [first, end)
    std::vector<std::size_t> m_bankEnd;
};

// The shift and scale of a Kaldi nnet text ("am.mvn"): the bracketed values after <AddShift> and
// after <Rescale>.
std::expected<std::pair<std::vector<float>, std::vector<float>>, MLModelError>
readKaldiCmvn(const fs::path& file, const std::string& name)
{
    std::ifstream stream(file);
    if (!stream) return std::unexpected(programError(MLModelError::Kind::modelFileMissing, name));
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    const auto valuesAfter = [&](std::string_view tag) -> std::optional<std::vector<float>> {
        const auto at = text.find(tag);
        if (at == std::string::npos) return std::nullopt;
        const auto open = text.find('[', at);
        const auto close = open == std::string::npos ? std::string::npos : text.find(']', open);
        if (close == std::string::npos) return std::nullopt;
        std::istringstream numbers(text.substr(open + 1, close - open - 1));
        std::vector<float> values;
        std::string word;
        while (numbers >> word) {
            char* end = nullptr;
            const float value = std::strtof(word.c_str(), &end);
            if (end != word.c_str() + word.size() || !std::isfinite(value)) return std::nullopt;
            values.push_back(value);
        }
        return values;
    };
    auto shift = valuesAfter("<AddShift>");
    auto scale = valuesAfter("<Rescale>");
    if (!shift || !scale || shift->empty() || shift->size() != scale->size())
        return std::unexpected(programError(MLModelError::Kind::loadFailed, name + " is not a Kaldi CMVN file"));
    return std::pair{std::move(*shift), std::move(*scale)};
}

std::expected<std::vector<float>, MLModelError> floatList(const json& parameters, const char* key)
{
    std::vector<float> values;
    if (!parameters.contains(key)) return values;
    const json& list = parameters.at(key);
    if (!list.is_array()) return std::unexpected(programError(MLModelError::Kind::invalidDescription, std::string(key) + " is a list of numbers"));
    for (const json& value : list) {
        if (!value.is_number() || !std::isfinite(value.get<double>()))
            return std::unexpected(programError(MLModelError::Kind::invalidDescription, std::string(key) + " is a list of numbers"));
        values.push_back(value.get<float>());
    }
    return values;
}

std::expected<std::unique_ptr<MLProgram>, MLModelError> makeFilterBank(const fs::path& folder,
                                                                       const MLModelDescription& description,
                                                                       const json& parameters)
{
    FilterBankProgram::Settings settings;
    settings.sampleRate = parameters.value("sampleRate", settings.sampleRate);
    settings.numMelBins = parameters.value("numMelBins", settings.numMelBins);
    settings.frameLengthMs = parameters.value("frameLengthMs", settings.frameLengthMs);
    settings.frameShiftMs = parameters.value("frameShiftMs", settings.frameShiftMs);
    settings.preemphasis = parameters.value("preemphasis", settings.preemphasis);
    settings.lowFreq = parameters.value("lowFreq", settings.lowFreq);
    settings.highFreq = parameters.value("highFreq", settings.highFreq);
    settings.window = parameters.value("window", settings.window);
    settings.removeDcOffset = parameters.value("removeDcOffset", settings.removeDcOffset);
    settings.inputScale = parameters.value("inputScale", settings.inputScale);
    settings.subtractMean = parameters.value("subtractMean", settings.subtractMean);
    settings.lfrWindow = parameters.value("lfrWindow", settings.lfrWindow);
    settings.lfrShift = parameters.value("lfrShift", settings.lfrShift);
    if (settings.lfrWindow < 1 || settings.lfrShift < 1)
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "filterBank: lfrWindow and lfrShift are at least 1"));
    const std::string cmvnFile = parameters.value("cmvnFile", std::string());
    if (!cmvnFile.empty()) {
        if (fs::path(cmvnFile).has_parent_path() || parameters.contains("cmvnShift") || parameters.contains("cmvnScale"))
            return std::unexpected(programError(MLModelError::Kind::invalidDescription,
                                                "filterBank: cmvnFile is a file of the folder, in place of cmvnShift and cmvnScale"));
        auto cmvn = readKaldiCmvn(folder / cmvnFile, cmvnFile);
        if (!cmvn) return std::unexpected(cmvn.error());
        settings.cmvnShift = std::move(cmvn->first);
        settings.cmvnScale = std::move(cmvn->second);
    } else {
        auto shift = floatList(parameters, "cmvnShift");
        if (!shift) return std::unexpected(shift.error());
        auto scale = floatList(parameters, "cmvnScale");
        if (!scale) return std::unexpected(scale.error());
        settings.cmvnShift = std::move(*shift);
        settings.cmvnScale = std::move(*scale);
    }
    const auto width = static_cast<std::size_t>(std::max(settings.numMelBins, 0)) * static_cast<std::size_t>(settings.lfrWindow);
    if (settings.cmvnShift.size() != settings.cmvnScale.size()
        || (!settings.cmvnShift.empty() && settings.cmvnShift.size() != width)) {
        return std::unexpected(programError(MLModelError::Kind::invalidDescription,
                                            "filterBank: the CMVN has " + std::to_string(settings.cmvnShift.size()) + " shifts and "
                                                + std::to_string(settings.cmvnScale.size()) + " scales for frames of "
                                                + std::to_string(width) + " values"));
    }
    const double frameSamples = settings.sampleRate * settings.frameLengthMs / 1000.0;
    const double shiftSamples = settings.sampleRate * settings.frameShiftMs / 1000.0;
    const std::vector<std::string> windows = {"povey", "hamming", "hanning", "rectangular"};
    if (settings.sampleRate < 1 || settings.numMelBins < 1 || frameSamples < 2 || shiftSamples < 1
        || std::find(windows.begin(), windows.end(), settings.window) == windows.end()) {
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "filterBank: settings out of range"));
    }
    if (description.outputs.empty())
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "filterBank declares no output"));
    return std::make_unique<FilterBankProgram>(description, std::move(settings));
}

// ---- affine ----

struct AffineMap {
    std::string input;
    std::string output;
    std::size_t inputSize = 0;
    std::size_t outputSize = 0;
    std::vector<float> weights;  // outputSize rows of inputSize
    std::vector<float> bias;
};

class AffineProgram final : public MLProgram {
public:
    explicit AffineProgram(std::vector<AffineMap> maps) : m_maps(std::move(maps)) { }

    std::expected<Arrays, MLModelError> run(const Arrays& inputs, const Arrays&) const override
    {
        Arrays values = inputs;
        Arrays outputs;
        for (const AffineMap& map : m_maps) {
            const auto source = inputNamed(values, map.input);
            if (!source) return std::unexpected(source.error());
            const MLMultiArray& x = **source;
            if (x.shape().empty() || x.shape().back() != static_cast<std::int64_t>(map.inputSize)) {
                return std::unexpected(programError(MLModelError::Kind::inputMismatch,
                                             map.input + " has shape " + shapeText(x.shape()) + "; the map takes "
                                                 + std::to_string(map.inputSize) + " values in its last axis"));
            }
            std::vector<float> scratch;
            const std::span<const float> in = floatsOf(x, scratch);
            const std::size_t rows = in.size() / map.inputSize;
            std::vector<std::int64_t> shape = x.shape();
            shape.back() = static_cast<std::int64_t>(map.outputSize);
            auto y = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
            if (!y) return std::unexpected(y.error());
            auto* out = static_cast<float*>((*y)->dataPointer());
            for (std::size_t r = 0; r < rows; ++r) {
                const float* row = in.data() + r * map.inputSize;
                for (std::size_t o = 0; o < map.outputSize; ++o) {
                    const float* weights = map.weights.data() + o * map.inputSize;
                    double sum = map.bias[o];
                    for (std::size_t i = 0; i < map.inputSize; ++i) sum += static_cast<double>(weights[i]) * row[i];
                    out[r * map.outputSize + o] = static_cast<float>(sum);
                }
            }
            values.insert_or_assign(map.output, *y);
            outputs.insert_or_assign(map.output, std::move(*y));
        }
        return outputs;
    }

private:
    std::vector<AffineMap> m_maps;
};

std::expected<std::unique_ptr<MLProgram>, MLModelError> makeAffine(const fs::path& folder, const json& parameters)
{
    const json maps = parameters.value("maps", json::array());
    if (!maps.is_array() || maps.empty())
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "affine: maps must be a non-empty list"));
    std::vector<AffineMap> loaded;
    for (const json& entry : maps) {
        AffineMap map;
        map.input = entry.value("input", std::string());
        map.output = entry.value("output", std::string());
        const std::string file = entry.value("file", std::string());
        const auto inputSize = entry.value("inputSize", std::int64_t{0});
        const auto outputSize = entry.value("outputSize", std::int64_t{0});
        if (map.input.empty() || map.output.empty() || file.empty() || inputSize < 1 || outputSize < 1
            || fs::path(file).has_parent_path()) {
            return std::unexpected(programError(MLModelError::Kind::invalidDescription,
                                         "affine: each map names its input, output, file and sizes"));
        }
        map.inputSize = static_cast<std::size_t>(inputSize);
        map.outputSize = static_cast<std::size_t>(outputSize);
        std::ifstream stream(folder / file, std::ios::binary);
        if (!stream) return std::unexpected(programError(MLModelError::Kind::modelFileMissing, file));
        const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        const std::size_t expected = (map.inputSize * map.outputSize + map.outputSize) * sizeof(float);
        if (bytes.size() != expected) {
            return std::unexpected(programError(MLModelError::Kind::loadFailed,
                                         file + " holds " + std::to_string(bytes.size()) + " bytes; a "
                                             + std::to_string(map.outputSize) + "×" + std::to_string(map.inputSize)
                                             + " map with its bias takes " + std::to_string(expected)));
        }
        static_assert(std::endian::native == std::endian::little, "parameter files are little-endian");
        map.weights.resize(map.inputSize * map.outputSize);
        map.bias.resize(map.outputSize);
        std::memcpy(map.weights.data(), bytes.data(), map.weights.size() * sizeof(float));
        std::memcpy(map.bias.data(), bytes.data() + map.weights.size() * sizeof(float), map.bias.size() * sizeof(float));
        loaded.push_back(std::move(map));
    }
    return std::make_unique<AffineProgram>(std::move(loaded));
}

// ---- jointDecision ----

class JointDecisionProgram final : public MLProgram {
public:
    struct Settings {
        std::string logits;  // the graph's output
        std::size_t tokenCount = 0;
        std::size_t durationCount = 0;
        std::string tokenId = "token_id";
        std::string tokenProbability = "token_prob";
        std::string duration = "duration";
    };

    JointDecisionProgram(std::unique_ptr<OnnxProgram> joint, Settings settings)
        : m_joint(std::move(joint)), m_settings(std::move(settings))
    {
    }

    std::expected<Arrays, MLModelError> run(const Arrays& inputs, const Arrays& outputBackings) const override
    {
        auto outputs = m_joint->run(inputs, outputBackings);
        if (!outputs) return outputs;
        const auto found = outputs->find(m_settings.logits);
        if (found == outputs->end())
            return std::unexpected(programError(MLModelError::Kind::predictionFailed, "the joint gave no " + m_settings.logits));
        const MLMultiArray& logits = *found->second;
        const std::size_t width = m_settings.tokenCount + m_settings.durationCount;
        if (logits.shape().empty() || logits.shape().back() < static_cast<std::int64_t>(width)) {
            return std::unexpected(programError(MLModelError::Kind::predictionFailed,
                                         m_settings.logits + " has shape " + shapeText(logits.shape()) + "; "
                                             + std::to_string(width) + " logits were expected in its last axis"));
        }
        std::vector<float> scratch;
        const std::span<const float> values = floatsOf(logits, scratch);
        const auto last = static_cast<std::size_t>(logits.shape().back());
        const std::size_t positions = values.size() / last;
        std::vector<std::int64_t> shape = logits.shape();
        shape.pop_back();
        if (shape.empty()) shape.push_back(1);
        auto tokens = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
        auto probabilities = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        auto durations = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
        if (!tokens || !probabilities || !durations)
            return std::unexpected(MLModelError{MLModelError::Kind::allocationFailed, "joint decision outputs"});
        for (std::size_t p = 0; p < positions; ++p) {
            const std::span<const float> row = values.subspan(p * last, width);
            const std::span<const float> tokenLogits = row.first(m_settings.tokenCount);
            // The first of equal maxima wins.
            const auto best = static_cast<std::size_t>(
                std::distance(tokenLogits.begin(), std::max_element(tokenLogits.begin(), tokenLogits.end())));
            double sum = 0.0;
            for (const float logit : tokenLogits) sum += std::exp(static_cast<double>(logit - tokenLogits[best]));
            std::size_t duration = 0;
            if (m_settings.durationCount > 0) {
                const std::span<const float> durationLogits = row.subspan(m_settings.tokenCount);
                duration = static_cast<std::size_t>(std::distance(
                    durationLogits.begin(), std::max_element(durationLogits.begin(), durationLogits.end())));
            }
            const auto index = static_cast<std::int64_t>(p);
            (*tokens)->setValue(index, static_cast<double>(best));
            (*probabilities)->setValue(index, 1.0 / sum);
            (*durations)->setValue(index, static_cast<double>(duration));
        }
        outputs->insert_or_assign(m_settings.tokenId, std::move(*tokens));
        outputs->insert_or_assign(m_settings.tokenProbability, std::move(*probabilities));
        if (m_settings.durationCount > 0) outputs->insert_or_assign(m_settings.duration, std::move(*durations));
        return outputs;
    }

private:
    std::unique_ptr<OnnxProgram> m_joint;
    Settings m_settings;
};

std::expected<std::unique_ptr<MLProgram>, MLModelError>
makeJointDecision(const fs::path& folder, const MLModelDescription& description, const json& parameters,
                  int intraOpThreads)
{
    JointDecisionProgram::Settings settings;
    settings.logits = parameters.value("logits", std::string());
    const auto tokenCount = parameters.value("tokenCount", std::int64_t{0});
    const auto durationCount = parameters.value("durationCount", std::int64_t{0});
    settings.tokenId = parameters.value("tokenId", settings.tokenId);
    settings.tokenProbability = parameters.value("tokenProbability", settings.tokenProbability);
    settings.duration = parameters.value("duration", settings.duration);
    if (settings.logits.empty() || tokenCount < 1 || durationCount < 0) {
        return std::unexpected(programError(MLModelError::Kind::invalidDescription,
                                     "jointDecision names the joint's logits output and a token count"));
    }
    settings.tokenCount = static_cast<std::size_t>(tokenCount);
    settings.durationCount = static_cast<std::size_t>(durationCount);
    const fs::path graph = folder / MLModel::programFileName;
    std::error_code ignored;
    if (!fs::is_regular_file(graph, ignored))
        return std::unexpected(programError(MLModelError::Kind::modelFileMissing, std::string(MLModel::programFileName)));
    auto joint = OnnxProgram::load(graph, description.graphNames, intraOpThreads);
    if (!joint) return std::unexpected(joint.error());
    const auto outputs = (*joint)->outputFeatureNames();
    if (std::find(outputs.begin(), outputs.end(), settings.logits) == outputs.end()) {
        return std::unexpected(
            programError(MLModelError::Kind::invalidDescription, "the joint graph has no output " + settings.logits));
    }
    return std::make_unique<JointDecisionProgram>(std::move(*joint), std::move(settings));
}

// ---- sileroVad ----

// The published Silero contract at 16 kHz: 512 new samples after 64 of context per step, the
// LSTM state as [2, 1, 128] (hidden, then cell), the sample rate as an int64 scalar.
class SileroChunkProgram final : public MLProgram {
public:
    static constexpr std::int64_t stepSamples = 512;
    static constexpr std::int64_t contextSamples = 64;
    static constexpr std::int64_t stateWidth = 128;

    SileroChunkProgram(std::unique_ptr<OnnxProgram> step, MLMultiArray::Pointer sampleRate)
        : m_step(std::move(step)), m_sampleRate(std::move(sampleRate))
    {
    }

    std::expected<Arrays, MLModelError> run(const Arrays& inputs, const Arrays&) const override
    {
        const auto audio = inputNamed(inputs, "audio_input");
        if (!audio) return std::unexpected(audio.error());
        const auto hidden = inputNamed(inputs, "hidden_state");
        if (!hidden) return std::unexpected(hidden.error());
        const auto cell = inputNamed(inputs, "cell_state");
        if (!cell) return std::unexpected(cell.error());
        const std::int64_t width = (*audio)->count();
        if (width < contextSamples + stepSamples || (width - contextSamples) % stepSamples != 0
            || (*hidden)->count() != stateWidth || (*cell)->count() != stateWidth) {
            return std::unexpected(programError(MLModelError::Kind::inputMismatch,
                                         "the Silero steps take 64 + k × 512 samples and states of 128 values"));
        }

        // Dense float32 audio is read in place, one window view per step.
        std::vector<float> scratch;
        const std::span<const float> samples = floatsOf(**audio, scratch);
        std::shared_ptr<void> owner = (*audio)->storage();
        const float* base = samples.data();
        if (!scratch.empty()) {
            auto copy = std::make_shared<std::vector<float>>(std::move(scratch));
            base = copy->data();
            owner = std::move(copy);
        }

        auto state = MLMultiArray::make({2, 1, stateWidth}, MLMultiArrayDataType::float32);
        if (!state) return std::unexpected(state.error());
        auto* stateValues = static_cast<float*>((*state)->dataPointer());
        for (std::int64_t i = 0; i < stateWidth; ++i) {
            stateValues[i] = static_cast<float>((**hidden)[i]);
            stateValues[stateWidth + i] = static_cast<float>((**cell)[i]);
        }

        MLMultiArray::Pointer current = *state;
        const std::int64_t steps = (width - contextSamples) / stepSamples;
        std::vector<float> probabilities;
        probabilities.reserve(static_cast<std::size_t>(steps));
        for (std::int64_t s = 0; s < steps; ++s) {
            auto window = MLMultiArray::view(owner, const_cast<float*>(base + s * stepSamples),
                                             {1, contextSamples + stepSamples}, MLMultiArrayDataType::float32,
                                             {contextSamples + stepSamples, 1});
            if (!window) return std::unexpected(window.error());
            Arrays stepInputs;
            stepInputs.emplace("input", std::move(*window));
            stepInputs.emplace("state", current);
            stepInputs.emplace("sr", m_sampleRate);
            auto outputs = m_step->run(stepInputs, {});
            if (!outputs) return std::unexpected(outputs.error());
            const auto output = outputs->find("output");
            const auto next = outputs->find("stateN");
            if (output == outputs->end() || next == outputs->end() || output->second->count() < 1
                || next->second->count() != 2 * stateWidth) {
                return std::unexpected(
                    programError(MLModelError::Kind::predictionFailed, "the Silero step gave no output or state"));
            }
            probabilities.push_back(static_cast<float>((*output->second)[0]));
            current = next->second;
        }

        std::vector<float> nextState(static_cast<std::size_t>(2 * stateWidth));
        for (std::int64_t i = 0; i < 2 * stateWidth; ++i)
            nextState[static_cast<std::size_t>(i)] = static_cast<float>((*current)[i]);
        const float probability = sileroChunkProbability(probabilities);
        auto vadOutput = floatArray({1, 1}, std::span<const float>(&probability, 1));
        auto newHidden = floatArray({1, stateWidth}, std::span<const float>(nextState).first(stateWidth));
        auto newCell = floatArray({1, stateWidth}, std::span<const float>(nextState).subspan(stateWidth));
        if (!vadOutput || !newHidden || !newCell)
            return std::unexpected(MLModelError{MLModelError::Kind::allocationFailed, "Silero outputs"});
        Arrays result;
        result.emplace("vad_output", std::move(*vadOutput));
        result.emplace("new_hidden_state", std::move(*newHidden));
        result.emplace("new_cell_state", std::move(*newCell));
        return result;
    }

private:
    std::unique_ptr<OnnxProgram> m_step;
    MLMultiArray::Pointer m_sampleRate;
};

std::expected<std::unique_ptr<MLProgram>, MLModelError> makeSilero(const fs::path& folder, int intraOpThreads)
{
    const fs::path graph = folder / MLModel::programFileName;
    std::error_code ignored;
    if (!fs::is_regular_file(graph, ignored))
        return std::unexpected(programError(MLModelError::Kind::modelFileMissing, std::string(MLModel::programFileName)));
    auto step = OnnxProgram::load(graph, {}, intraOpThreads);
    if (!step) return std::unexpected(step.error());
    const auto lacking = [](const std::vector<std::string>& names, std::initializer_list<const char*> wanted) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const char* name) {
            return std::find(names.begin(), names.end(), name) == names.end();
        });
    };
    if (lacking((*step)->inputFeatureNames(), {"input", "state", "sr"})
        || lacking((*step)->outputFeatureNames(), {"output", "stateN"})) {
        return std::unexpected(programError(MLModelError::Kind::loadFailed,
                                     "the graph does not take input, state and sr and give output and stateN"));
    }
    auto sampleRate = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!sampleRate) return std::unexpected(sampleRate.error());
    (*sampleRate)->setValue(0, 16000);
    return std::make_unique<SileroChunkProgram>(std::move(*step), std::move(*sampleRate));
}

// ---- maskedEmbedding ----

// A speaker-embedding graph that pools statistics over every frame it is given, run on the
// frames the speaker's weights select. Each filter-bank frame takes the weight of the
// segmentation frame its centre falls in; a frame counts when that weight is at least one half,
// so fractional weights are rounded rather than weighting the pool. Binary weights then give
// exactly the weighted statistics pooling. With no frame selected every frame is used.
class MaskedEmbeddingProgram final : public MLProgram {
public:
    MaskedEmbeddingProgram(std::unique_ptr<OnnxProgram> graph, std::string features, std::string embedding,
                           std::string outputName)
        : m_graph(std::move(graph)), m_features(std::move(features)), m_embedding(std::move(embedding)),
          m_outputName(std::move(outputName))
    {
    }

    std::expected<Arrays, MLModelError> run(const Arrays& inputs, const Arrays&) const override
    {
        const auto features = inputNamed(inputs, "fbank_features");
        if (!features) return std::unexpected(features.error());
        const auto weights = inputNamed(inputs, "weights");
        if (!weights) return std::unexpected(weights.error());
        const std::vector<std::int64_t>& shape = (*features)->shape();
        if (shape.size() < 2 || shape.back() < 1 || (*weights)->count() < 1)
            return std::unexpected(programError(MLModelError::Kind::inputMismatch, "fbank_features is [1, frames, bins]"));
        const auto bins = static_cast<std::size_t>(shape.back());
        std::vector<float> scratch;
        const std::span<const float> values = floatsOf(**features, scratch);
        const std::size_t frames = values.size() / bins;
        std::vector<float> weightScratch;
        const std::span<const float> frameWeights = floatsOf(**weights, weightScratch);

        std::vector<float> selected;
        selected.reserve(values.size());
        for (std::size_t t = 0; t < frames; ++t) {
            const auto index = std::min(frameWeights.size() - 1,
                                        static_cast<std::size_t>((static_cast<double>(t) + 0.5)
                                                                 * static_cast<double>(frameWeights.size())
                                                                 / static_cast<double>(frames)));
            if (frameWeights[index] >= 0.5f)
                selected.insert(selected.end(), values.begin() + static_cast<std::ptrdiff_t>(t * bins),
                                values.begin() + static_cast<std::ptrdiff_t>((t + 1) * bins));
        }
        if (selected.empty()) selected.assign(values.begin(), values.end());
        auto feats = floatArray({1, static_cast<std::int64_t>(selected.size() / bins), static_cast<std::int64_t>(bins)},
                                selected);
        if (!feats) return std::unexpected(feats.error());
        Arrays graphInputs;
        graphInputs.emplace(m_features, std::move(*feats));
        auto outputs = m_graph->run(graphInputs, {});
        if (!outputs) return outputs;
        const auto found = outputs->find(m_embedding);
        if (found == outputs->end())
            return std::unexpected(programError(MLModelError::Kind::predictionFailed, "the graph gave no " + m_embedding));
        Arrays result;
        result.emplace(m_outputName, found->second);
        return result;
    }

private:
    std::unique_ptr<OnnxProgram> m_graph;
    std::string m_features;
    std::string m_embedding;
    std::string m_outputName;
};

std::expected<std::unique_ptr<MLProgram>, MLModelError>
makeMaskedEmbedding(const fs::path& folder, const MLModelDescription& description, const json& parameters,
                    int intraOpThreads)
{
    const std::string features = parameters.value("features", std::string("feats"));
    const std::string embedding = parameters.value("embedding", std::string("embs"));
    if (description.outputs.empty())
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "maskedEmbedding declares no output"));
    const fs::path graph = folder / MLModel::programFileName;
    std::error_code ignored;
    if (!fs::is_regular_file(graph, ignored))
        return std::unexpected(programError(MLModelError::Kind::modelFileMissing, std::string(MLModel::programFileName)));
    auto program = OnnxProgram::load(graph, {}, intraOpThreads);
    if (!program) return std::unexpected(program.error());
    const auto inputs = (*program)->inputFeatureNames();
    const auto outputs = (*program)->outputFeatureNames();
    if (std::find(inputs.begin(), inputs.end(), features) == inputs.end()
        || std::find(outputs.begin(), outputs.end(), embedding) == outputs.end()) {
        return std::unexpected(programError(MLModelError::Kind::loadFailed,
                                     "the embedding graph does not take " + features + " and give " + embedding));
    }
    return std::make_unique<MaskedEmbeddingProgram>(std::move(*program), features, embedding,
                                                    description.outputs.front().name);
}

// ---- framesFirstEncoder ----

// An encoder exported with frames before channels and an attention mask instead of a length:
// takes [1, channels, frames] and the valid frame count, gives the graph [1, frames, channels]
// and a mask of ones over the valid frames.
class FramesFirstEncoderProgram final : public MLProgram {
public:
    FramesFirstEncoderProgram(std::unique_ptr<OnnxProgram> graph, const MLModelDescription& description,
                              std::string features, std::string mask, std::string output)
        : m_graph(std::move(graph)), m_description(description), m_features(std::move(features)),
          m_mask(std::move(mask)), m_output(std::move(output))
    {
    }

    std::expected<Arrays, MLModelError> run(const Arrays& inputs, const Arrays&) const override
    {
        const auto features = inputNamed(inputs, m_description.inputs.at(0).name);
        if (!features) return std::unexpected(features.error());
        const std::vector<std::int64_t>& shape = (*features)->shape();
        if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] < 1) {
            return std::unexpected(programError(MLModelError::Kind::inputMismatch,
                                                m_description.inputs[0].name + " is [1, channels, frames], not "
                                                    + shapeText(shape)));
        }
        const auto channels = static_cast<std::size_t>(shape[1]);
        const auto frames = static_cast<std::size_t>(shape[2]);
        std::size_t valid = frames;
        if (const auto length = inputs.find(m_description.inputs.at(1).name);
            length != inputs.end() && length->second && length->second->count() > 0) {
            const double asked = (*length->second)[0];
            if (asked >= 0 && asked < static_cast<double>(frames)) valid = static_cast<std::size_t>(asked);
        }
        std::vector<float> scratch;
        const std::span<const float> values = floatsOf(**features, scratch);
        std::vector<float> transposed(values.size());
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t t = 0; t < frames; ++t) transposed[t * channels + c] = values[c * frames + t];
        }
        auto framesFirst = floatArray({1, shape[2], shape[1]}, transposed);
        if (!framesFirst) return std::unexpected(framesFirst.error());
        auto mask = MLMultiArray::make({1, shape[2]}, MLMultiArrayDataType::int32);
        if (!mask) return std::unexpected(mask.error());
        for (std::size_t t = 0; t < frames; ++t) (*mask)->setValue(static_cast<std::int64_t>(t), t < valid ? 1.0 : 0.0);
        Arrays graphInputs;
        graphInputs.emplace(m_features, std::move(*framesFirst));
        graphInputs.emplace(m_mask, std::move(*mask));
        auto outputs = m_graph->run(graphInputs, {});
        if (!outputs) return outputs;
        const auto found = outputs->find(m_output);
        if (found == outputs->end())
            return std::unexpected(programError(MLModelError::Kind::predictionFailed, "the graph gave no " + m_output));
        Arrays result;
        result.emplace(m_description.outputs.at(0).name, found->second);
        return result;
    }

private:
    std::unique_ptr<OnnxProgram> m_graph;
    MLModelDescription m_description;
    std::string m_features;
    std::string m_mask;
    std::string m_output;
};

std::expected<std::unique_ptr<MLProgram>, MLModelError>
makeFramesFirstEncoder(const fs::path& folder, const MLModelDescription& description, const json& parameters,
                       int intraOpThreads)
{
    const std::string features = parameters.value("features", std::string("input_features"));
    const std::string mask = parameters.value("mask", std::string("attention_mask"));
    const std::string output = parameters.value("output", std::string("logits"));
    if (description.inputs.size() < 2 || description.outputs.empty()) {
        return std::unexpected(programError(MLModelError::Kind::invalidDescription,
                                            "framesFirstEncoder declares features, a length and an output"));
    }
    const fs::path graph = folder / MLModel::programFileName;
    std::error_code ignored;
    if (!fs::is_regular_file(graph, ignored))
        return std::unexpected(programError(MLModelError::Kind::modelFileMissing, std::string(MLModel::programFileName)));
    auto program = OnnxProgram::load(graph, {}, intraOpThreads);
    if (!program) return std::unexpected(program.error());
    const auto inputs = (*program)->inputFeatureNames();
    const auto outputs = (*program)->outputFeatureNames();
    const auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (!has(inputs, features) || !has(inputs, mask) || !has(outputs, output)) {
        return std::unexpected(programError(MLModelError::Kind::loadFailed, "the encoder graph does not take " + features
                                                                                + " and " + mask + " and give " + output));
    }
    return std::make_unique<FramesFirstEncoderProgram>(std::move(*program), description, features, mask, output);
}

// ---- plda ----

class PldaProgram final : public MLProgram {
public:
    PldaProgram(PldaModel model, std::string input, std::string output)
        : m_model(std::move(model)), m_input(std::move(input)), m_output(std::move(output))
    {
    }

    std::expected<Arrays, MLModelError> run(const Arrays& inputs, const Arrays&) const override
    {
        const auto embeddings = inputNamed(inputs, m_input);
        if (!embeddings) return std::unexpected(embeddings.error());
        const std::vector<std::int64_t>& shape = (*embeddings)->shape();
        if (shape.empty() || shape.back() != static_cast<std::int64_t>(m_model.inputSize())) {
            return std::unexpected(programError(MLModelError::Kind::inputMismatch,
                                         m_input + " has shape " + shapeText(shape) + "; the transform takes "
                                             + std::to_string(m_model.inputSize()) + " values per row"));
        }
        std::vector<float> scratch;
        const std::span<const float> values = floatsOf(**embeddings, scratch);
        const std::size_t rows = values.size() / m_model.inputSize();
        std::vector<float> rho(rows * m_model.outputSize());
        for (std::size_t r = 0; r < rows; ++r) {
            m_model.project(values.subspan(r * m_model.inputSize(), m_model.inputSize()),
                            std::span<float>(rho).subspan(r * m_model.outputSize(), m_model.outputSize()));
        }
        std::vector<std::int64_t> outputShape = shape;
        outputShape.back() = static_cast<std::int64_t>(m_model.outputSize());
        auto array = floatArray(std::move(outputShape), rho);
        if (!array) return std::unexpected(array.error());
        Arrays outputs;
        outputs.emplace(m_output, std::move(*array));
        return outputs;
    }

private:
    PldaModel m_model;
    std::string m_input;
    std::string m_output;
};

std::expected<std::unique_ptr<MLProgram>, MLModelError> makePlda(const fs::path& folder,
                                                                 const MLModelDescription& description)
{
    if (description.inputs.empty() || description.outputs.empty())
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "plda declares an input and an output"));
    auto model = PldaModel::load(folder / PldaModel::pldaFileName, folder / PldaModel::transformFileName);
    if (!model) return std::unexpected(model.error());
    return std::make_unique<PldaProgram>(std::move(*model), description.inputs.front().name,
                                         description.outputs.front().name);
}

}  // namespace

float sileroChunkProbability(std::span<const float> stepProbabilities) noexcept
{
    if (stepProbabilities.empty()) return 0.0f;
    double sum = 0.0;
    for (const float probability : stepProbabilities) sum += probability;
    return static_cast<float>(sum / static_cast<double>(stepProbabilities.size()));
}

std::expected<std::unique_ptr<MLProgram>, MLModelError>
makeBuiltinProgram(const fs::path& folder, const MLModelDescription& description, int intraOpThreads)
{
    const json parameters = vocalbrook::parseJson(description.programParameters.empty() ? "{}" : description.programParameters);
    if (parameters.is_discarded() || !parameters.is_object())
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "program parameters must be an object"));
    try {
        const std::string& name = description.builtinProgram;
        if (name == "logMel") return makeLogMel(description, parameters);
        if (name == "filterBank") return makeFilterBank(folder, description, parameters);
        if (name == "affine") return makeAffine(folder, parameters);
        if (name == "jointDecision") return makeJointDecision(folder, description, parameters, intraOpThreads);
        if (name == "sileroVad") return makeSilero(folder, intraOpThreads);
        if (name == "maskedEmbedding") return makeMaskedEmbedding(folder, description, parameters, intraOpThreads);
        if (name == "plda") return makePlda(folder, description);
        if (name == "framesFirstEncoder") return makeFramesFirstEncoder(folder, description, parameters, intraOpThreads);
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, "no built-in program " + name));
    } catch (const json::exception& failure) {
        // A parameter of the wrong JSON type.
        return std::unexpected(programError(MLModelError::Kind::invalidDescription, failure.what()));
    }
}

}  // namespace vocalbrook
