#include "ASR/NemotronAsrManager.h"

#include "Support/WorkerThreads.h"

namespace {

CaptionRecognitionError captionError(const vocalbrook::ASRError& error)
{
    return CaptionRecognitionError{error.userMessage()};
}

}  // namespace

QCoro::Task<std::expected<SharedNemotronMultilingualModels, CaptionRecognitionError>>
loadSharedMultilingualModels(std::string languageCode, std::optional<std::filesystem::path> modelsDirectory)
{
    auto loading = runOnWorker([languageCode = std::move(languageCode), modelsDirectory = std::move(modelsDirectory)] {
        return vocalbrook::StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(languageCode, captionChunkMs,
                                                                                            modelsDirectory);
    });
    auto loaded = co_await loading;
    if (!loaded) co_return std::unexpected(captionError(loaded.error()));
    co_return std::move(*loaded);
}

VocalbrookMultilingualRecognizer::VocalbrookMultilingualRecognizer()
    : m_manager(std::make_shared<vocalbrook::StreamingNemotronMultilingualAsrManager>())
{
}

QCoro::Task<std::expected<void, CaptionRecognitionError>>
VocalbrookMultilingualRecognizer::loadFromShared(SharedNemotronMultilingualModels shared)
{
    auto binding = runOnWorker([manager = m_manager, shared = std::move(shared)] { return manager->loadFromShared(shared); });
    auto bound = co_await binding;
    if (!bound) co_return std::unexpected(captionError(bound.error()));
    co_return std::expected<void, CaptionRecognitionError>{};
}

QCoro::Task<> VocalbrookMultilingualRecognizer::setLanguage(std::optional<std::string> code)
{
    auto setting = runOnWorker([manager = m_manager, code = std::move(code)] {
        manager->setLanguage(code);
        return true;
    });
    co_await setting;
}

void VocalbrookMultilingualRecognizer::setPartialCallback(PartialCallback callback)
{
    m_manager->setPartialCallback([callback = std::move(callback)](std::string text) { callback(text); });
}

QCoro::Task<std::expected<std::string, CaptionRecognitionError>>
VocalbrookMultilingualRecognizer::process(std::vector<float> samples)
{
    auto processing = runOnWorker([manager = m_manager, samples = std::move(samples)] {
        return manager->process(std::span<const float>(samples));
    });
    auto processed = co_await processing;
    if (!processed) co_return std::unexpected(captionError(processed.error()));
    co_return std::move(*processed);
}

QCoro::Task<std::expected<std::string, CaptionRecognitionError>> VocalbrookMultilingualRecognizer::finish()
{
    auto finishing = runOnWorker([manager = m_manager] { return manager->finish(); });
    auto text = co_await finishing;
    if (!text) co_return std::unexpected(captionError(text.error()));
    co_return std::move(*text);
}

QCoro::Task<> VocalbrookMultilingualRecognizer::reset()
{
    auto resetting = runOnWorker([manager = m_manager] {
        manager->reset();
        return true;
    });
    co_await resetting;
}

void NemotronAsrManager::PartialCollector::append(std::string text)
{
    const std::lock_guard guard(m_lock);
    m_storage.push_back(std::move(text));
}

std::optional<std::string> NemotronAsrManager::PartialCollector::takeLatest()
{
    const std::lock_guard guard(m_lock);
    std::optional<std::string> latest;
    if (!m_storage.empty()) latest = std::move(m_storage.back());
    m_storage.clear();
    return latest;
}

NemotronAsrManager::NemotronAsrManager(SharedNemotronMultilingualModels shared, std::string languageCode,
                                       std::unique_ptr<StreamingNemotronMultilingualRecognizer> recognizer)
    : m_manager(std::move(recognizer)), m_shared(std::move(shared)), m_languageCode(std::move(languageCode))
{
}

QCoro::Task<std::expected<void, CaptionRecognitionError>> NemotronAsrManager::prepare()
{
    auto binding = m_manager->loadFromShared(m_shared);
    auto bound = co_await std::move(binding);
    if (!bound) co_return std::unexpected(bound.error());
    auto setting = m_manager->setLanguage(m_languageCode);
    co_await std::move(setting);
    // The callback holds the collector, not the wrapper.
    m_manager->setPartialCallback([collector = m_collector](const std::string& text) { collector->append(text); });
    co_return std::expected<void, CaptionRecognitionError>{};
}

QCoro::Task<std::expected<void, CaptionRecognitionError>> NemotronAsrManager::process(std::vector<float> samples)
{
    auto processing = m_manager->process(std::move(samples));
    auto processed = co_await std::move(processing);
    if (!processed) co_return std::unexpected(processed.error());
    co_return std::expected<void, CaptionRecognitionError>{};
}

std::optional<std::string> NemotronAsrManager::latestTranscript()
{
    return m_collector->takeLatest();
}

QCoro::Task<std::expected<std::string, CaptionRecognitionError>> NemotronAsrManager::finish()
{
    auto finishing = m_manager->finish();
    auto text = co_await std::move(finishing);
    if (text) m_collector->takeLatest();
    co_return text;
}

QCoro::Task<> NemotronAsrManager::reset()
{
    auto resetting = m_manager->reset();
    co_await std::move(resetting);
}

BrookVADBoundaryDetector::BrookVADBoundaryDetector(std::shared_ptr<BrookVAD> vad) : m_vad(std::move(vad)) { }

QCoro::Task<std::expected<std::optional<vocalbrook::VadStreamEvent::Kind>, CaptionRecognitionError>>
BrookVADBoundaryDetector::boundary(std::vector<float> samples)
{
    using Answer = std::expected<std::optional<vocalbrook::VadStreamEvent::Kind>, CaptionRecognitionError>;
    if (!m_state) {
        auto loading = m_vad->ensureLoaded();
        const auto loaded = co_await std::move(loading);
        if (!loaded) co_return std::unexpected(CaptionRecognitionError{loaded.error().userMessage()});
        m_state = vocalbrook::VadStreamState::initial();
    }
    auto stepping = m_vad->processStreamingChunk(std::move(samples), *m_state, 1);
    const auto step = co_await std::move(stepping);
    if (!step) co_return std::unexpected(CaptionRecognitionError{step.error().userMessage()});
    m_state = step->state;
    if (!step->event) co_return Answer(std::nullopt);
    co_return Answer(step->event->kind);
}

QCoro::Task<> BrookVADBoundaryDetector::reset()
{
    m_state.reset();
    co_return;
}
