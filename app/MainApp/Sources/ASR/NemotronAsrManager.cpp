#include "ASR/NemotronAsrManager.h"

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
