#include "PocketTtsManager.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalbrook {

namespace fs = std::filesystem;

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language, std::optional<fs::path> directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits)
    : m_store(std::make_unique<PocketTtsModelStore>(language, std::move(directory), precision, placement, computeUnits)),
      m_language(language), m_defaultVoice(std::move(defaultVoice))
{
}

bool PocketTtsManager::isAvailable() const
{
    const std::lock_guard guard(m_lock);
    return m_initialized;
}

std::expected<void, PocketTtsFailure> PocketTtsManager::initialize(std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    if (auto loaded = m_store->loadIfNeeded(stopToken); !loaded) return loaded;
    m_initialized = true;
    m_logger.notice("PocketTtsManager initialized");
    return {};
}

std::expected<PocketTtsManager::Call, PocketTtsFailure> PocketTtsManager::prologue(const Options& options) const
{
    const std::lock_guard guard(m_lock);
    if (!m_initialized) return std::unexpected(PocketTTSError::modelNotFound("PocketTTS model not initialized"));
    return Call{options.voice.value_or(m_defaultVoice)};
}

std::expected<PocketTtsSynthesizer::SynthesisResult, PocketTtsFailure> PocketTtsManager::synthesizeDetailed(std::string_view text,
                                                                                                           const Options& options)
{
    const auto call = prologue(options);
    if (!call) return std::unexpected(call.error());
    return PocketTtsSynthesizer::synthesize(*m_store, text, call->voice, options.temperature, std::nullopt, options.deEss,
                                            options.maxTokensPerChunk, m_language);
}

std::expected<std::vector<std::uint8_t>, PocketTtsFailure> PocketTtsManager::synthesize(std::string_view text, const Options& options)
{
    auto result = synthesizeDetailed(text, options);
    if (!result) return std::unexpected(result.error());
    return std::move(result->audio);
}

std::expected<std::vector<std::uint8_t>, PocketTtsFailure> PocketTtsManager::synthesize(std::string_view text,
                                                                                        const PocketTtsVoiceData& voiceData,
                                                                                        const Options& options)
{
    const auto call = prologue(options);
    if (!call) return std::unexpected(call.error());
    auto result = PocketTtsSynthesizer::synthesize(*m_store, text, voiceData, options.temperature, std::nullopt, options.deEss,
                                                   options.maxTokensPerChunk, m_language);
    if (!result) return std::unexpected(result.error());
    return std::move(result->audio);
}

std::expected<std::unique_ptr<PocketTtsFrameStream>, PocketTtsFailure> PocketTtsManager::synthesizeStreaming(std::string_view text,
                                                                                                             const Options& options)
{
    const auto call = prologue(options);
    if (!call) return std::unexpected(call.error());
    return PocketTtsSynthesizer::synthesizeStreaming(*m_store, text, call->voice, options.temperature, std::nullopt,
                                                     options.maxTokensPerChunk, m_language);
}

std::expected<std::unique_ptr<PocketTtsFrameStream>, PocketTtsFailure>
PocketTtsManager::synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData, const Options& options)
{
    const auto call = prologue(options);
    if (!call) return std::unexpected(call.error());
    return PocketTtsSynthesizer::synthesizeStreaming(*m_store, text, voiceData, options.temperature, std::nullopt,
                                                     options.maxTokensPerChunk, m_language);
}

std::expected<std::unique_ptr<PocketTtsSession>, PocketTtsFailure>
PocketTtsManager::makeSession(std::optional<std::string> voice, float temperature, std::optional<std::uint64_t> seed)
{
    Options options;
    options.voice = std::move(voice);
    const auto call = prologue(options);
    if (!call) return std::unexpected(call.error());
    const auto voiceData = m_store->voiceData(call->voice);
    if (!voiceData) return std::unexpected(voiceData.error());
    return PocketTtsSynthesizer::makeSession(*m_store, *voiceData, temperature, seed, m_language);
}

std::expected<std::unique_ptr<PocketTtsSession>, PocketTtsFailure>
PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed)
{
    if (const auto call = prologue({}); !call) return std::unexpected(call.error());
    return PocketTtsSynthesizer::makeSession(*m_store, voiceData, temperature, seed, m_language);
}

std::expected<void, PocketTtsFailure> PocketTtsManager::synthesizeToFile(std::string_view text, const fs::path& outputFile,
                                                                         const Options& options)
{
    // Checked first: a refused call leaves an existing file alone.
    if (const auto call = prologue(options); !call) return std::unexpected(call.error());
    const auto audio = synthesize(text, options);
    if (!audio) return std::unexpected(audio.error());
    std::string temporary = (outputFile.parent_path() / ("." + outputFile.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    const auto fail = [&](int error) -> std::expected<void, PocketTtsFailure> {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        return std::unexpected(std::error_code(error, std::generic_category()));
    };
    std::size_t written = 0;
    while (written < audio->size()) {
        const ssize_t count = ::write(descriptor, audio->data() + written, audio->size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(count);
    }
    if (::fchmod(descriptor, 0644) != 0 || ::fsync(descriptor) != 0) return fail(errno);
    if (::close(descriptor) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(std::error_code(error, std::generic_category()));
    }
    if (::rename(temporary.c_str(), outputFile.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(std::error_code(error, std::generic_category()));
    }
    m_logger.notice("Saved synthesized audio to: " + outputFile.filename().string());
    return {};
}

bool PocketTtsManager::isVoiceCloningAvailable() const
{
    return m_store->isMimiEncoderAvailable();
}

std::expected<PocketTtsVoiceData, PocketTtsFailure> PocketTtsManager::cloneVoice(const fs::path& audioFile)
{
    if (auto loaded = m_store->loadMimiEncoderIfNeeded(); !loaded) return std::unexpected(loaded.error());
    return m_store->cloneVoice(audioFile);
}

std::expected<PocketTtsVoiceData, PocketTtsFailure> PocketTtsManager::cloneVoice(const std::vector<float>& samples)
{
    if (auto loaded = m_store->loadMimiEncoderIfNeeded(); !loaded) return std::unexpected(loaded.error());
    return m_store->cloneVoice(samples);
}

std::expected<void, PocketTtsFailure> PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& file) const
{
    return PocketTtsVoiceCloner::saveVoice(voice, file);
}

std::expected<PocketTtsVoiceData, PocketTtsFailure> PocketTtsManager::cloneVoiceToFile(const fs::path& audioFile, const fs::path& outputFile)
{
    auto voice = cloneVoice(audioFile);
    if (!voice) return voice;
    if (auto saved = PocketTtsVoiceCloner::saveVoice(*voice, outputFile); !saved) return std::unexpected(saved.error());
    return voice;
}

std::expected<PocketTtsVoiceData, PocketTtsFailure> PocketTtsManager::loadClonedVoice(const fs::path& file) const
{
    return PocketTtsVoiceCloner::loadVoice(file);
}

void PocketTtsManager::setDefaultVoice(std::string voice)
{
    const std::lock_guard guard(m_lock);
    m_defaultVoice = std::move(voice);
}

void PocketTtsManager::cleanup()
{
    const std::lock_guard guard(m_lock);
    m_initialized = false;
}

}  // namespace vocalbrook
