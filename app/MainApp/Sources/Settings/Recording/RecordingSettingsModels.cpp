#include "Settings/Recording/RecordingSettingsModels.h"

#include "Pipeline/Queue/PipelineRules.h"
#include "Protocol/Generation/GeneratorSpec.h"
#include "Settings/Store/AcknowledgementSheets.h"
#include "Settings/Recording/WriteUpEstimate.h"
#include "Settings/Store/AppSettings.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString depthNoticeFor(PipelineStage stage, const AppSettings& settings)
{
    const auto notice = disabledNotice(stage, settings.processingDepth());
    return notice ? QString::fromStdString(*notice) : QString();
}

}  // namespace

// --- Audio -----------------------------------------------------------------------------------

AudioSettingsModel::AudioSettingsModel(AppSettings& settings, Discovery discovery, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_discovery(std::make_shared<Discovery>(std::move(discovery)))
{
    connect(&m_settings, &AppSettings::microphoneSelectionChanged, this, &AudioSettingsModel::selectionChanged);
    connect(&m_settings, &AppSettings::asymmetricSilenceWarningSecondsChanged, this, &AudioSettingsModel::warnAfterChanged);
}

AudioSettingsModel::~AudioSettingsModel() = default;

QVariantList AudioSettingsModel::microphones() const
{
    QVariantList list;
    for (const Microphone& microphone : m_microphones) {
        list.append(QVariantMap {{QStringLiteral("uid"), qs(microphone.uid)}, {QStringLiteral("name"), qs(microphone.name)}});
    }
    return list;
}

QString AudioSettingsModel::selection() const
{
    return qs(m_settings.microphoneSelection().persistedValue());
}

QString AudioSettingsModel::warnAfterLabel() const
{
    return qs(AudioPanePresentation::warnAfterLabel(m_settings.asymmetricSilenceWarningSeconds()));
}

void AudioSettingsModel::refreshMicrophones()
{
    if (!*m_discovery) {
        return;
    }
    const std::uint64_t generation = ++m_generation;
    QPointer<AudioSettingsModel> self(this);
    QThreadPool::globalInstance()->start([self, generation, discovery = m_discovery] {
        std::vector<Microphone> found = (*discovery)();  // the sound server may take its time: off the GUI thread
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, found = std::move(found)]() mutable {
                if (self) {
                    self->applyMicrophones(generation, std::move(found));
                }
            },
            Qt::QueuedConnection);
    });
}

void AudioSettingsModel::applyMicrophones(std::uint64_t generation, std::vector<Microphone> microphones)
{
    if (generation != m_generation) {
        return;  // a newer listing is on its way
    }
    m_microphones = std::move(microphones);
    Q_EMIT microphonesChanged();
}

void AudioSettingsModel::choose(const QString& persistedValue)
{
    (void)m_settings.setMicrophoneSelection(MicrophoneSelection::fromPersistedValue(persistedValue.toStdString()));
}

// --- Call Detection --------------------------------------------------------------------------

CallDetectionSettingsModel::CallDetectionSettingsModel(AppSettings& settings, Inputs inputs, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_inputs(std::move(inputs))
{
    connect(&m_settings, &AppSettings::ignoredAppNamesChanged, this, &CallDetectionSettingsModel::ignoredAppsChanged);
    connect(&m_settings, &AppSettings::ignoredBundleIDsChanged, this, [this] {
        if (!m_selected.isEmpty() && !m_settings.ignoredBundleIDs().contains(m_selected)) {
            setSelectedBundleID({});  // the selected app left the list, from here or elsewhere
        }
        Q_EMIT ignoredAppsChanged();
    });
}

QVariantList CallDetectionSettingsModel::ignoredApps() const
{
    QVariantList rows;
    const IgnoredAppNames names = m_settings.ignoredAppNames();
    for (const QString& bundleID : m_settings.ignoredBundleIDs()) {
        const auto stored = names.find(bundleID.toLower());
        const std::optional<std::string> resolved =
            stored == names.end() ? std::nullopt : std::optional(stored.value().toStdString());
        const std::string shown = CallDetectionPanePresentation::ignoredAppDisplayName(
            bundleID.toStdString(), resolved, m_inputs.runningName, m_inputs.installedName);
        rows.append(QVariantMap {{QStringLiteral("bundleID"), bundleID},
                                 {QStringLiteral("displayName"), qs(shown)},
                                 {QStringLiteral("showsBundleID"), qs(shown) != bundleID}});
    }
    return rows;
}

void CallDetectionSettingsModel::setSelectedBundleID(const QString& bundleID)
{
    if (bundleID == m_selected) {
        return;
    }
    m_selected = bundleID;
    Q_EMIT selectedBundleIDChanged();
}

QString CallDetectionSettingsModel::participantNotice()
{
    return qs(ParticipantNoticeCopy::noticeText());
}

void CallDetectionSettingsModel::removeSelected()
{
    if (m_selected.isEmpty()) {
        return;
    }
    const QString removed = m_selected;
    (void)m_settings.removeIgnoredBundleID(removed);
    setSelectedBundleID({});
}

void CallDetectionSettingsModel::acknowledge()
{
    (void)m_settings.grantCallDetectionAcknowledgement(m_inputs.now(), m_inputs.appVersion);
}

QString CallDetectionSettingsModel::endGraceText() const
{
    return QLocale().toString(m_settings.endGrace(), 'f', QLocale::FloatingPointShortest);
}

bool CallDetectionSettingsModel::commitEndGrace(const QString& text)
{
    bool ok = false;
    const double value = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) {
        return false;
    }
    (void)m_settings.setEndGrace(value);  // the store raises anything below 1 to 1
    return true;
}

// --- Transcription ---------------------------------------------------------------------------

TranscriptionSettingsModel::TranscriptionSettingsModel(AppSettings& settings, Engine engine, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_engine(std::move(engine))
{
    connect(&m_settings, &AppSettings::parakeetLanguageChanged, this, &TranscriptionSettingsModel::languageChanged);
    connect(&m_settings, &AppSettings::vadThresholdChanged, this, &TranscriptionSettingsModel::thresholdChanged);
    connect(&m_settings, &AppSettings::processingDepthChanged, this, &TranscriptionSettingsModel::depthNoticeChanged);
    engineChanged();
}

QVariantList TranscriptionSettingsModel::languages() const
{
    QVariantList list {QVariantMap {{QStringLiteral("code"), QString()}, {QStringLiteral("name"), QStringLiteral("Auto-detect")}}};
    for (const SupportedLanguageText& language : supportedLanguages) {
        list.append(QVariantMap {{QStringLiteral("code"), qs(language.code)}, {QStringLiteral("name"), qs(language.name)}});
    }
    return list;
}

int TranscriptionSettingsModel::languageIndex() const
{
    const std::string stored = m_settings.parakeetLanguage().toStdString();
    if (stored.empty()) {
        return 0;
    }
    for (std::size_t i = 0; i < supportedLanguages.size(); ++i) {
        if (supportedLanguages[i].code == stored) {
            return static_cast<int>(i) + 1;
        }
    }
    return -1;
}

void TranscriptionSettingsModel::chooseLanguage(int index)
{
    if (index == 0) {
        (void)m_settings.setParakeetLanguage(QString());  // "Auto-detect" is the empty text, not a missing value
    } else if (index > 0 && index <= static_cast<int>(supportedLanguages.size())) {
        (void)m_settings.setParakeetLanguage(qs(supportedLanguages[static_cast<std::size_t>(index) - 1].code));
    }
}

QString TranscriptionSettingsModel::modelState() const
{
    switch (m_status.state) {
    case TranscriptionPanePresentation::ModelState::unloaded:
        return QStringLiteral("unloaded");
    case TranscriptionPanePresentation::ModelState::downloading:
        return QStringLiteral("downloading");
    case TranscriptionPanePresentation::ModelState::loading:
        return QStringLiteral("loading");
    case TranscriptionPanePresentation::ModelState::loaded:
        return QStringLiteral("loaded");
    }
    return {};
}

QString TranscriptionSettingsModel::modelError() const
{
    return m_status.error ? qs(*m_status.error) : QString();
}

QString TranscriptionSettingsModel::depthNotice() const
{
    return depthNoticeFor(PipelineStage::transcription, m_settings);
}

QString TranscriptionSettingsModel::thresholdText() const
{
    return qs(TranscriptionPanePresentation::thresholdText(m_settings.vadThreshold()));
}

void TranscriptionSettingsModel::engineChanged()
{
    const auto error = m_errorDismissed ? std::nullopt : m_engine.lastLoadError();
    auto next = TranscriptionPanePresentation::modelStatus(m_engine.state(), m_engine.downloadProgress(), error);
    if (next == m_status) {
        return;
    }
    m_status = std::move(next);
    Q_EMIT modelChanged();
}

void TranscriptionSettingsModel::loadModel()
{
    m_errorDismissed = true;  // the engine clears its error when the load starts; the line goes now
    engineChanged();
    m_errorDismissed = false;
    if (m_engine.load) {
        m_engine.load();
    }
}

void TranscriptionSettingsModel::moveThreshold(double value)
{
    (void)m_settings.setVadThreshold(TranscriptionPanePresentation::snappedThreshold(value));
}

// --- Speakers --------------------------------------------------------------------------------

SpeakersSettingsModel::SpeakersSettingsModel(AppSettings& settings, Inputs inputs, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_inputs(std::move(inputs))
{
    for (auto signal : {&AppSettings::numSpeakersChanged, &AppSettings::speakerRecognitionEnabledChanged,
                        &AppSettings::speakerRecognitionConsentChanged, &AppSettings::processingDepthChanged}) {
        connect(&m_settings, signal, this, &SpeakersSettingsModel::changed);
    }
}

bool SpeakersSettingsModel::exactNumber() const
{
    return SpeakersPanePresentation::exactNumberSelected(m_settings.numSpeakers());
}

QString SpeakersSettingsModel::totalPeopleLabel() const
{
    return qs(SpeakersPanePresentation::totalPeopleLabel(m_settings.numSpeakers()));
}

bool SpeakersSettingsModel::recognitionOn() const
{
    return m_settings.speakerRecognitionEnabled();
}

SpeakersPanePresentation::RecognitionNotice SpeakersSettingsModel::notice() const
{
    const SpeakerRecognitionConsent consent = m_settings.speakerRecognitionConsent();
    std::optional<std::string> on;
    if (consent.acknowledgedAt && m_inputs.dateText) {
        on = m_inputs.dateText(*consent.acknowledgedAt);
    }
    return SpeakersPanePresentation::recognitionNotice(m_settings.speakerRecognitionEnabled(),
                                                       consent.acknowledgedTextVersion, on, m_savedVoices);
}

QString SpeakersSettingsModel::noticeKind() const
{
    switch (notice().kind) {
    case SpeakersPanePresentation::RecognitionNotice::Kind::nothing:
        return QStringLiteral("nothing");
    case SpeakersPanePresentation::RecognitionNotice::Kind::acknowledged:
        return QStringLiteral("acknowledged");
    case SpeakersPanePresentation::RecognitionNotice::Kind::stale:
        return QStringLiteral("stale");
    case SpeakersPanePresentation::RecognitionNotice::Kind::retained:
        return QStringLiteral("retained");
    }
    return {};
}

QString SpeakersSettingsModel::depthNotice() const
{
    return depthNoticeFor(PipelineStage::diarization, m_settings);
}

QString SpeakersSettingsModel::noticeText() const
{
    return qs(notice().text);
}

void SpeakersSettingsModel::setSavedVoiceCount(int count)
{
    if (count == m_savedVoices) {
        return;
    }
    m_savedVoices = count;
    Q_EMIT changed();
}

void SpeakersSettingsModel::chooseAutomatic()
{
    (void)m_settings.setNumSpeakers(0);
}

void SpeakersSettingsModel::chooseExactNumber()
{
    (void)m_settings.setNumSpeakers(SpeakersPanePresentation::countForExactNumber(m_settings.numSpeakers()));
    (void)m_settings.setDiarizerMode(DiarizerMode::offline);
}

void SpeakersSettingsModel::stepTo(int count)
{
    (void)m_settings.setNumSpeakers(std::clamp(count, 1, 10));
}

void SpeakersSettingsModel::turnRecognitionOff()
{
    (void)m_settings.revokeSpeakerRecognition(m_inputs.now());
}

void SpeakersSettingsModel::grantRecognition()
{
    (void)m_settings.grantSpeakerRecognition(m_inputs.now(), m_inputs.appVersion);
}

// --- Summary ---------------------------------------------------------------------------------

SummarySettingsModel::SummarySettingsModel(AppSettings& settings, Inventory inventory, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_inventory(std::move(inventory))
{
    for (auto signal : {&AppSettings::protocolProviderChanged, &AppSettings::lastGeneratingProviderChanged,
                        &AppSettings::protocolLanguageChanged, &AppSettings::localModelChanged,
                        &AppSettings::processingDepthChanged}) {
        connect(&m_settings, signal, this, &SummarySettingsModel::changed);
    }
    connect(&m_settings, &AppSettings::protocolProviderChanged, this, &SummarySettingsModel::appeared);
}

QVariantList SummarySettingsModel::providerGroups() const
{
    QVariantList groups;
    for (const ProtocolProviders::PickerGroup& group : SummaryPanePresentation::providerGroups(!m_inventory.chatModels.empty())) {
        QVariantList providers;
        for (const ProtocolProvider provider : group.providers) {
            providers.append(QVariantMap {{QStringLiteral("raw"), qs(rawValue(provider))},
                                          {QStringLiteral("label"), qs(SummaryPanePresentation::providerLabel(provider))}});
        }
        groups.append(QVariantMap {{QStringLiteral("id"), qs(group.id)},
                                   {QStringLiteral("heading"), group.heading ? qs(*group.heading) : QString()},
                                   {QStringLiteral("providers"), providers}});
    }
    return groups;
}

QString SummarySettingsModel::effectiveProvider() const
{
    return qs(rawValue(SummaryPanePresentation::effectiveProvider(m_settings.protocolProvider(), m_settings.lastGeneratingProvider())));
}

QString SummarySettingsModel::effectiveProviderLabel() const
{
    if (builtInMissing()) {
        return QStringLiteral("Choose a provider");
    }
    return qs(SummaryPanePresentation::providerLabel(
        SummaryPanePresentation::effectiveProvider(m_settings.protocolProvider(), m_settings.lastGeneratingProvider())));
}

QVariantList SummarySettingsModel::languages() const
{
    QVariantList list;
    for (const SupportedLanguageText& language : supportedLanguages) {
        list.append(qs(language.name));
    }
    return list;
}

int SummarySettingsModel::languageIndex() const
{
    const std::string stored = m_settings.protocolLanguage().toStdString();
    for (std::size_t i = 0; i < supportedLanguages.size(); ++i) {
        if (supportedLanguages[i].name == stored) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QVariantList SummarySettingsModel::models() const
{
    QVariantList list;
    for (const LlamaModelCatalog::Entry& entry : m_inventory.chatModels) {
        list.append(QVariantMap {{QStringLiteral("id"), qs(entry.id)},
                                 {QStringLiteral("label"), qs(entry.pickerLabel(m_recommended == entry.id))}});
    }
    return list;
}

int SummarySettingsModel::modelIndex() const
{
    const auto& models = m_inventory.chatModels;
    const std::string stored = m_settings.localModel().toStdString();
    const auto found = std::ranges::find(models, stored, &LlamaModelCatalog::Entry::id);
    return found == models.end() ? -1 : static_cast<int>(found - models.begin());
}

std::optional<LlamaModelCatalog::Entry> SummarySettingsModel::selectedEntry() const
{
    return LlamaModelCatalog::entry(m_settings.localModel().toStdString(), m_inventory.chatModels);
}

std::optional<LlamaModelState> SummarySettingsModel::selectedState() const
{
    return m_inventory.state ? m_inventory.state(m_settings.localModel().toStdString()) : std::nullopt;
}

bool SummarySettingsModel::builtInMissing() const
{
    return m_inventory.chatModels.empty()
        && SummaryPanePresentation::effectiveProvider(m_settings.protocolProvider(), m_settings.lastGeneratingProvider())
        == ProtocolProvider::builtIn;
}

bool SummarySettingsModel::showsLocalModelWarning() const
{
    return !builtInMissing() && SummaryPanePresentation::showsLocalModelWarning(m_settings.protocolProvider(),
                                                           SummaryPanePresentation::readiness(selectedState()));
}

QString SummarySettingsModel::statusKind() const
{
    switch (SummaryPanePresentation::modelStatus(selectedState(), selectedEntry()).kind) {
    case SummaryPanePresentation::ModelStatus::Kind::ready:
        return QStringLiteral("ready");
    case SummaryPanePresentation::ModelStatus::Kind::downloading:
        return QStringLiteral("downloading");
    case SummaryPanePresentation::ModelStatus::Kind::failed:
        return QStringLiteral("failed");
    case SummaryPanePresentation::ModelStatus::Kind::notDownloaded:
        return QStringLiteral("notDownloaded");
    }
    return {};
}

QString SummarySettingsModel::statusText() const
{
    return qs(SummaryPanePresentation::modelStatus(selectedState(), selectedEntry()).text);
}

double SummarySettingsModel::statusProgress() const
{
    return SummaryPanePresentation::modelStatus(selectedState(), selectedEntry()).progress;
}

QString SummarySettingsModel::downloadButtonTitle() const
{
    return qs(SummaryPanePresentation::modelStatus(selectedState(), selectedEntry()).buttonTitle);
}

QString SummarySettingsModel::depthNotice() const
{
    return depthNoticeFor(PipelineStage::protocolGen, m_settings);
}

QString SummarySettingsModel::confirmTitle() const
{
    return qs(SummaryPanePresentation::confirmTitle(selectedEntry()));
}

void SummarySettingsModel::chooseProvider(const QString& raw)
{
    const auto provider = fromRawValue<ProtocolProvider>(raw.toStdString());
    if (!provider || *provider == ProtocolProvider::none) {
        return;
    }
    // The provider last chosen first, so the summary step comes back on with it.
    (void)m_settings.setLastGeneratingProvider(*provider);
    (void)m_settings.setProtocolProvider(*provider);
}

void SummarySettingsModel::chooseLanguage(int index)
{
    if (index >= 0 && index < static_cast<int>(supportedLanguages.size())) {
        (void)m_settings.setProtocolLanguage(qs(supportedLanguages[static_cast<std::size_t>(index)].name));
    }
}

void SummarySettingsModel::chooseModel(int index)
{
    const auto& models = m_inventory.chatModels;
    if (index >= 0 && index < static_cast<int>(models.size())) {
        (void)m_settings.setLocalModel(qs(models[static_cast<std::size_t>(index)].id));
    }
}

void SummarySettingsModel::download()
{
    const auto entry = selectedEntry();
    if (entry && m_inventory.download) {
        m_inventory.download(*entry);
    }
}

void SummarySettingsModel::appeared()
{
    if (m_settings.protocolProvider() == ProtocolProvider::builtIn && m_inventory.refresh) {
        m_inventory.refresh();
    }
    m_recommended = m_inventory.recommendedModelID ? m_inventory.recommendedModelID() : std::nullopt;
    Q_EMIT changed();
}

void SummarySettingsModel::inventoryChanged()
{
    Q_EMIT changed();
}

// --- Battery rule ----------------------------------------------------------------------------

BatteryRuleModel::BatteryRuleModel(AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
    connect(&m_settings, &AppSettings::batteryRuleChanged, this, &BatteryRuleModel::changed);
}

QVariantList BatteryRuleModel::rows() const
{
    QVariantList list;
    for (const BatteryRuleRow& row : batteryRuleRows()) {
        list.append(QVariantMap {{QStringLiteral("rule"), qs(rawValue(row.rule))},
                                 {QStringLiteral("title"), qs(row.title)},
                                 {QStringLiteral("summary"), qs(batteryRuleSummary(row.rule))},
                                 {QStringLiteral("recommended"), row.recommended},
                                 {QStringLiteral("selected"), row.rule == m_settings.batteryRule()}});
    }
    return list;
}

QString BatteryRuleModel::footer() const
{
    return qs(BatteryRuleFooter::text(m_minutes));
}

QVariant BatteryRuleModel::minutesPerHour() const
{
    return m_minutes ? QVariant(*m_minutes) : QVariant();
}

void BatteryRuleModel::setMinutesPerHour(const QVariant& minutes)
{
    const std::optional<int> next = minutes.isValid() && !minutes.isNull() ? std::optional(minutes.toInt()) : std::nullopt;
    if (next == m_minutes) {
        return;
    }
    m_minutes = next;
    Q_EMIT changed();
}

void BatteryRuleModel::choose(const QString& raw)
{
    if (const auto rule = fromRawValue<BatteryRule>(raw.toStdString())) {
        (void)m_settings.setBatteryRule(*rule);
    }
}
