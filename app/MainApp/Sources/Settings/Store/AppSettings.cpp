#include "Settings/Store/AppSettings.h"

#include "Settings/Store/IgnoredApps.h"
#include "Support/Logging.h"

#include <algorithm>
#include <cmath>
#include <limits>

TALLYHOLLOW_LOG(settingsLog, "Settings")

namespace {

namespace key {
constexpr std::string_view ignoredBundleIDs = "ignoredBundleIDs";
constexpr std::string_view ignoredAppNames = "ignoredAppNames";
constexpr std::string_view endGrace = "endGrace";
constexpr std::string_view microphoneSelection = "microphoneSelection";
constexpr std::string_view noMic = "noMic";
constexpr std::string_view micDeviceUID = "micDeviceUID";
constexpr std::string_view audioRetentionDays = "audioRetentionDays";
constexpr std::string_view recordingsThenAction = "recordingsThenAction";
constexpr std::string_view recordingsKeepMode = "recordingsKeepMode";
constexpr std::string_view recordingsKeepCount = "recordingsKeepCount";
constexpr std::string_view offloadActiveDestinationID = "offloadActiveDestinationID";
constexpr std::string_view recordOnly = "recordOnly";
constexpr std::string_view lastLaunchedAppVersion = "lastLaunchedAppVersion";
constexpr std::string_view updateAutomaticChecks = "updateAutomaticChecks";
constexpr std::string_view updateLastCheckedAt = "updateLastCheckedAt";
constexpr std::string_view hiddenUpdateVersion = "hiddenUpdateVersion";
constexpr std::string_view menuBarIconAnimationEnabled = "menuBarIconAnimationEnabled";
constexpr std::string_view perChannelIndicatorEnabled = "perChannelIndicatorEnabled";
constexpr std::string_view asymmetricSilenceWarningSeconds = "asymmetricSilenceWarningSeconds";
constexpr std::string_view micName = "micName";
constexpr std::string_view diarizeMicTrack = "diarizeMicTrack";
constexpr std::string_view customExportDirBookmark = "customOutputDirBookmark";
constexpr std::string_view speakerRecognitionEnabled = "speakerRecognitionEnabled";
constexpr std::string_view assistantWriteAccessEnabled = "assistantWriteAccessEnabled";
constexpr std::string_view settingsSelectedTab = "settingsSelectedTab";
constexpr std::string_view mainSelectedSection = "mainSelectedSection";
constexpr std::string_view activeWorkspaceID = "activeWorkspaceID";
constexpr std::string_view parakeetLanguage = "parakeetLanguage";
constexpr std::string_view diarize = "diarize";
constexpr std::string_view vadEnabled = "vadEnabled";
constexpr std::string_view vadThreshold = "vadThreshold";
constexpr std::string_view batteryRule = "batteryRule";
constexpr std::string_view diarizerMode = "diarizerMode";
constexpr std::string_view numSpeakers = "numSpeakers";
constexpr std::string_view clusterThreshold = "diarizerClusterThreshold";
constexpr std::string_view warmStartFa = "diarizerWarmStartFa";
constexpr std::string_view warmStartFb = "diarizerWarmStartFb";
constexpr std::string_view minSegmentDuration = "diarizerMinSegmentDuration";
constexpr std::string_view excludeOverlap = "diarizerExcludeOverlap";
constexpr std::string_view protocolProvider = "protocolProvider";
constexpr std::string_view lastGeneratingProvider = "lastGeneratingProvider";
constexpr std::string_view protocolLanguage = "protocolLanguage";
constexpr std::string_view claudeBin = "claudeBin";
constexpr std::string_view claudeModel = "claudeModel";
constexpr std::string_view claudeEffort = "claudeEffort";
constexpr std::string_view codexBin = "codexBin";
constexpr std::string_view codexModel = "codexModel";
constexpr std::string_view codexEffort = "codexEffort";
constexpr std::string_view openAIEndpoint = "openAIEndpoint";
constexpr std::string_view openAIModel = "openAIModel";
constexpr std::string_view localModel = "ollamaModel";
// Read by nothing; removed at every start.
constexpr std::string_view retired[] = {"transcriptionEngine", "whisperKitModel", "whisperLanguage"};
}  // namespace key

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}
QString text(std::string_view value)
{
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

QStringList toStringList(const std::vector<std::string>& values)
{
    QStringList list;
    list.reserve(qsizetype(values.size()));
    for (const auto& value : values) {
        list.append(text(value));
    }
    return list;
}

std::vector<std::string> toStdStrings(const QStringList& values)
{
    std::vector<std::string> list;
    list.reserve(std::size_t(values.size()));
    for (const auto& value : values) {
        list.push_back(value.toStdString());
    }
    return list;
}

std::map<std::string, std::string> toStdMap(const IgnoredAppNames& names)
{
    std::map<std::string, std::string> map;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        map.emplace(it.key().toStdString(), it.value().toStdString());
    }
    return map;
}

IgnoredAppNames toNames(const std::map<std::string, std::string>& map)
{
    IgnoredAppNames names;
    for (const auto& [id, name] : map) {
        names.insert(text(id), text(name));
    }
    return names;
}

std::optional<int> intInRange(std::optional<std::int64_t> value)
{
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return int(*value);
}

// NaN is no number of seconds at all: it counts as below the range.
double clamped(double value, double low, double high)
{
    if (std::isnan(value) || value < low) {
        return low;
    }
    return std::min(value, high);
}

int clampedDays(std::int64_t days)
{
    return int(std::clamp<std::int64_t>(days, 1, 90));
}

void putText(SettingsFile& file, std::string_view name, const QString& value)
{
    file.set(name, value.toStdString());
}

void putOptionalText(SettingsFile& file, std::string_view name, const OptionalText& value)
{
    if (value) {
        file.set(name, value->toStdString());
    } else {
        file.remove(name);
    }
}

}  // namespace

AppSettings::AppSettings(SettingsFile defaults, std::filesystem::path storeDir, std::string keychainService,
                         QObject* parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_keychainService(std::move(keychainService))
    , m_storeDir(std::move(storeDir))
{
    load();
    m_derived = computeDerived();
    if (m_defaults.hasUncommittedChanges()) {
        if (auto written = m_defaults.commit(); !written) {
            m_startupWriteError = written.error();
            qCWarning(settingsLog).noquote() << logging::Line("settings_startup_write_failed")
                                                    .field("error", toString(written.error().kind))
                                                    .field("errno", written.error().systemError)
                                                    .text();
        }
    }
}

AppSettings::~AppSettings() = default;

std::optional<SettingsFileError> AppSettings::startupProblem() const
{
    if (m_defaults.loadReport().problem) {
        return m_defaults.loadReport().problem;
    }
    return m_startupWriteError;
}

void AppSettings::load()
{
    SettingsFile& d = m_defaults;

    // Ignore lists: the list is kept normalized on disk too; the names only in memory.
    const auto storedIDs = d.stringArray(key::ignoredBundleIDs).value_or(std::vector<std::string>{});
    m_ignoredBundleIDs = normalizedIgnoredBundleIDs(toStringList(storedIDs));
    if (toStdStrings(m_ignoredBundleIDs) != storedIDs) {
        d.set(key::ignoredBundleIDs, toStdStrings(m_ignoredBundleIDs));
    }
    m_ignoredAppNames = ignoredAppNamesForListedIDs(toNames(d.stringMap(key::ignoredAppNames).value_or(
                                                        std::map<std::string, std::string>{})),
                                                    m_ignoredBundleIDs);

    m_endGrace = d.number(key::endGrace).value_or(15);
    if (const auto days = d.integer(key::audioRetentionDays)) {
        m_audioRetentionDays = clampedDays(*days);  // not written back until assigned
    }
    m_recordingsThenActionRaw = text(d.string(key::recordingsThenAction).value_or("delete"));
    m_recordingsKeepModeRaw = text(d.string(key::recordingsKeepMode).value_or("byAge"));
    m_recordingsKeepCount = intInRange(d.integer(key::recordingsKeepCount)).value_or(20);
    if (const auto id = d.string(key::offloadActiveDestinationID)) {
        m_offloadActiveDestinationID = text(*id);
    }

    // The microphone was once two keys; they become one selection and go away.
    if (const auto stored = d.string(key::microphoneSelection)) {
        m_microphoneSelection = MicrophoneSelection::fromPersistedValue(*stored);
    } else {
        const std::string uid = d.string(key::micDeviceUID).value_or(std::string());
        if (d.boolean(key::noMic).value_or(false)) {
            m_microphoneSelection = MicrophoneSelection::none();
        } else if (!uid.empty()) {
            m_microphoneSelection = MicrophoneSelection::device(uid);
        } else {
            m_microphoneSelection = MicrophoneSelection::systemDefault();
        }
        d.set(key::microphoneSelection, m_microphoneSelection.persistedValue());
    }
    d.remove(key::noMic);
    d.remove(key::micDeviceUID);

    m_recordOnly = d.boolean(key::recordOnly).value_or(false);
    m_updateAutomaticChecks = d.boolean(key::updateAutomaticChecks).value_or(true);
    m_updateLastCheckedAt = d.date(key::updateLastCheckedAt);
    if (const auto hidden = d.string(key::hiddenUpdateVersion)) {
        m_hiddenUpdateVersion = text(*hidden);
    }
    if (const auto version = d.string(key::lastLaunchedAppVersion)) {
        m_lastLaunchedAppVersion = text(*version);
    }
    m_micName = text(d.string(key::micName).value_or("Me"));
    m_diarizeMicTrack = d.boolean(key::diarizeMicTrack).value_or(false);
    m_speakerRecognitionEnabled = d.boolean(key::speakerRecognitionEnabled).value_or(false);

    m_speakerRecognitionConsent = SpeakerRecognitionConsent::read(d);
    m_assistantAccessConsent = AssistantAccessConsent::read(d);
    m_assistantWriteAccessEnabled = d.boolean(key::assistantWriteAccessEnabled).value_or(false);
    m_recordingResponsibility = RecordingResponsibilityAcknowledgement::read(d);
    m_callDetectionAcknowledgement = CallDetectionAcknowledgement::read(d);
    m_remoteProcessingConsent = RemoteProcessingConsent::read(d);

    m_settingsSelectedTab = text(d.string(key::settingsSelectedTab).value_or("general"));
    m_mainSelectedSection = text(d.string(key::mainSelectedSection).value_or("home"));
    m_activeWorkspaceID = text(d.string(key::activeWorkspaceID).value_or("personal"));
    m_homeTips = HomeTipsState::read(d);
    m_setupGuide = SetupGuideState::read(d);

    m_perChannelIndicatorEnabled = d.boolean(key::perChannelIndicatorEnabled).value_or(true);
    m_menuBarIconAnimationEnabled = d.boolean(key::menuBarIconAnimationEnabled).value_or(true);
    m_asymmetricSilenceWarningSeconds = clamped(d.number(key::asymmetricSilenceWarningSeconds).value_or(90), 30, 300);

    for (const auto retired : key::retired) {
        d.remove(retired);
    }

    // An unsupported language code becomes "detect the language", written back.
    const std::string storedLanguage = d.string(key::parakeetLanguage).value_or(std::string());
    const std::string language = supportedLanguageFromCode(storedLanguage) ? storedLanguage : std::string();
    if (language != storedLanguage) {
        d.set(key::parakeetLanguage, language);
    }
    m_parakeetLanguage = text(language);

    m_diarize = d.boolean(key::diarize).value_or(true);
    m_vadEnabled = d.boolean(key::vadEnabled).value_or(false);
    m_vadThreshold = d.float32(key::vadThreshold).value_or(0.5F);
    m_batteryRule = fromRawValue<BatteryRule>(d.string(key::batteryRule).value_or(std::string()))
                        .value_or(BatteryRule::waitIfLow);

    m_diarizerMode = DiarizerMode::offline;  // the only engine there is
    if (d.string(key::diarizerMode) != "offline") {
        d.set(key::diarizerMode, std::string(rawValue(DiarizerMode::offline)));
    }

    m_numSpeakers = intInRange(d.integer(key::numSpeakers)).value_or(0);
    m_clusterThreshold = d.number(key::clusterThreshold).value_or(0.65);
    m_warmStartFa = d.number(key::warmStartFa).value_or(0.07);
    m_warmStartFb = d.number(key::warmStartFb).value_or(0.8);
    m_minSegmentDurationSeconds = d.number(key::minSegmentDuration).value_or(1.0);
    m_excludeOverlap = d.boolean(key::excludeOverlap).value_or(true);

    m_protocolProvider = fromRawValue<ProtocolProvider>(d.string(key::protocolProvider).value_or(std::string()))
                             .value_or(ProtocolProvider::builtIn);
    m_claudeBin = text(d.string(key::claudeBin).value_or("claude"));
    m_claudeModel = text(d.string(key::claudeModel).value_or("sonnet"));
    m_claudeEffort = text(d.string(key::claudeEffort).value_or(std::string()));
    m_codexBin = text(d.string(key::codexBin).value_or("codex"));
    m_codexModel = text(d.string(key::codexModel).value_or(std::string()));
    m_codexEffort = text(d.string(key::codexEffort).value_or(std::string()));
    // The remembered provider always writes summaries.
    const auto remembered = fromRawValue<ProtocolProvider>(d.string(key::lastGeneratingProvider).value_or(std::string()));
    m_lastGeneratingProvider =
        remembered && *remembered != ProtocolProvider::none ? *remembered : ProtocolProvider::builtIn;

    const std::string storedSummaryLanguage = d.string(key::protocolLanguage).value_or("English");
    const std::string summaryLanguage =
        supportedLanguageFromName(storedSummaryLanguage) ? storedSummaryLanguage : std::string("English");
    if (summaryLanguage != storedSummaryLanguage) {
        d.set(key::protocolLanguage, summaryLanguage);
    }
    m_protocolLanguage = text(summaryLanguage);

    m_openAIEndpoint = text(d.string(key::openAIEndpoint).value_or(std::string(defaultLocalEndpoint)));
    m_openAIModel = text(d.string(key::openAIModel).value_or("llama3.1"));
    m_localModel = text(d.string(key::localModel).value_or("gemma4:e2b-it-qat"));
    m_ask = AskSettingsState::read(d);
}

SettingsWriteResult AppSettings::storeValue(std::string_view key, SettingsFile::Value value)
{
    m_defaults.set(key, std::move(value));
    return commit(key);
}

SettingsWriteResult AppSettings::commit(std::string_view property)
{
    auto written = m_defaults.commit();
    if (!written) {
        qCWarning(settingsLog).noquote() << logging::Line("settings_write_failed")
                                                .field("property", property)
                                                .field("error", toString(written.error().kind))
                                                .field("errno", written.error().systemError)
                                                .text();
        Q_EMIT settingsWriteFailed(text(property), text(written.error().userMessage()));
    }
    return written;
}

template <class T, class Store>
SettingsWriteResult AppSettings::assign(T& member, T value, void (AppSettings::*changed)(), std::string_view property,
                                        Store store)
{
    const bool differs = !(member == value);
    member = std::move(value);
    store(m_defaults, std::as_const(member));
    auto written = commit(property);
    if (differs) {
        Q_EMIT(this->*changed)();
    }
    refreshDerived();
    return written;
}

// --- Derived values --------------------------------------------------------------------------

AppSettings::Derived AppSettings::computeDerived() const
{
    return {processingDepth(),
            watchStartRequirement(),
            shouldOfferSetupGuide(),
            recordingsThenAction(),
            recordingsRetentionPolicy(),
            summaryRemoteVerdict(),
            askAnswersRemoteVerdict(),
            askIndexingRemoteVerdict()};
}

void AppSettings::refreshDerived()
{
    const Derived now = computeDerived();
    const Derived before = std::exchange(m_derived, now);
    if (now.processingDepth != before.processingDepth) {
        Q_EMIT processingDepthChanged();
    }
    if (now.watchStartRequirement != before.watchStartRequirement) {
        Q_EMIT watchStartRequirementChanged();
    }
    if (now.shouldOfferSetupGuide != before.shouldOfferSetupGuide) {
        Q_EMIT shouldOfferSetupGuideChanged();
    }
    if (now.recordingsThenAction != before.recordingsThenAction) {
        Q_EMIT recordingsThenActionChanged();
    }
    if (!(now.recordingsRetentionPolicy == before.recordingsRetentionPolicy)) {
        Q_EMIT recordingsRetentionPolicyChanged();
    }
    if (now.summaryRemoteVerdict != before.summaryRemoteVerdict) {
        Q_EMIT summaryRemoteVerdictChanged();
    }
    if (now.askAnswersRemoteVerdict != before.askAnswersRemoteVerdict) {
        Q_EMIT askAnswersRemoteVerdictChanged();
    }
    if (now.askIndexingRemoteVerdict != before.askIndexingRemoteVerdict) {
        Q_EMIT askIndexingRemoteVerdictChanged();
    }
}

ProcessingDepth AppSettings::processingDepth() const
{
    if (m_recordOnly) {
        return ProcessingDepth::recordOnly;
    }
    if (m_protocolProvider == ProtocolProvider::none) {
        return m_diarize ? ProcessingDepth::speakers : ProcessingDepth::transcript;
    }
    return ProcessingDepth::protocolFull;
}

SettingsWriteResult AppSettings::setProcessingDepth(ProcessingDepth depth)
{
    SettingsWriteResult first;
    const auto keep = [&first](SettingsWriteResult result) {
        if (first && !result) {
            first = std::move(result);
        }
    };
    switch (depth) {
    case ProcessingDepth::recordOnly:
        // Leaving record-only later restores nothing by itself: the other choices stay as they are.
        keep(setRecordOnly(true));
        break;
    case ProcessingDepth::transcript:
        keep(setRecordOnly(false));
        keep(setDiarize(false));
        keep(setProtocolProvider(ProtocolProvider::none));
        break;
    case ProcessingDepth::speakers:
        keep(setRecordOnly(false));
        keep(setDiarize(true));
        keep(setProtocolProvider(ProtocolProvider::none));
        break;
    case ProcessingDepth::protocolFull:
        keep(setRecordOnly(false));
        keep(setDiarize(true));
        keep(setProtocolProvider(m_lastGeneratingProvider != ProtocolProvider::none ? m_lastGeneratingProvider
                                                                                    : ProtocolProvider::builtIn));
        break;
    }
    return first;
}

OptionalText AppSettings::parakeetLanguageOrNil() const
{
    return m_parakeetLanguage.isEmpty() ? std::nullopt : OptionalText(m_parakeetLanguage);
}

RecordingStartRequirement AppSettings::watchStartRequirement() const
{
    return recordingStartRequirement(m_recordingResponsibility, m_callDetectionAcknowledgement);
}

bool AppSettings::shouldOfferSetupGuide() const
{
    if (m_setupGuide.isComplete()) {
        return false;
    }
    return m_recordingResponsibility.acknowledgedTextVersion == 0;
}

RecordingsThenAction AppSettings::recordingsThenAction() const
{
    return m_recordingsThenActionRaw == QLatin1String("move") ? RecordingsThenAction::move
                                                              : RecordingsThenAction::deleteAudio;
}

SettingsWriteResult AppSettings::setRecordingsThenAction(RecordingsThenAction action)
{
    return setRecordingsThenActionRaw(text(rawValue(action)));
}

RetentionPolicy AppSettings::recordingsRetentionPolicy() const
{
    RetentionPolicy policy;
    policy.audioDays = std::clamp(m_audioRetentionDays, 1, 90);
    policy.recordingsThenAction = recordingsThenAction();
    policy.recordingsKeepMode = m_recordingsKeepModeRaw == QLatin1String("byCount") ? RecordingsKeepMode::byCount
                                                                                     : RecordingsKeepMode::byAge;
    policy.recordingsKeepCount = std::max(m_recordingsKeepCount, 0);
    return policy;
}

RemoteProcessingGate::Verdict AppSettings::summaryRemoteVerdict() const
{
    const auto acceptance = m_remoteProcessingConsent.acceptance(RemoteRole::summaryGeneration);
    switch (m_protocolProvider) {
    case ProtocolProvider::builtIn:
    case ProtocolProvider::none:
        return RemoteProcessingGate::Verdict::allowed;
    case ProtocolProvider::claudeCLI:
        return RemoteProcessingGate::verdict(RemoteRole::summaryGeneration, RemoteProviderKind::claudeCLI, std::nullopt,
                                             acceptance);
    case ProtocolProvider::codex:
        return RemoteProcessingGate::verdict(RemoteRole::summaryGeneration, RemoteProviderKind::codex, std::nullopt,
                                             acceptance);
    case ProtocolProvider::openAICompatible:
        break;
    }
    const std::string endpoint = m_openAIEndpoint.toStdString();
    return RemoteProcessingGate::verdict(RemoteRole::summaryGeneration, RemoteProviderKind::openAICompatible, endpoint,
                                         acceptance);
}

RemoteProcessingGate::Verdict AppSettings::askAnswersRemoteVerdict() const
{
    if (m_ask.chatProvider != AskProvider::openAICompatible) {
        return RemoteProcessingGate::Verdict::allowed;
    }
    return RemoteProcessingGate::verdict(RemoteRole::askAnswers, RemoteProviderKind::openAICompatible, m_ask.chatEndpoint,
                                         m_remoteProcessingConsent.acceptance(RemoteRole::askAnswers));
}

RemoteProcessingGate::Verdict AppSettings::askIndexingRemoteVerdict() const
{
    if (m_ask.embeddingProvider != AskProvider::openAICompatible) {
        return RemoteProcessingGate::Verdict::allowed;
    }
    return RemoteProcessingGate::verdict(RemoteRole::askIndexing, RemoteProviderKind::openAICompatible,
                                         m_ask.embeddingEndpoint,
                                         m_remoteProcessingConsent.acceptance(RemoteRole::askIndexing));
}

// --- Recording, call detection and storage ---------------------------------------------------

SettingsWriteResult AppSettings::setIgnoredBundleIDs(const QStringList& bundleIDs)
{
    return assign(m_ignoredBundleIDs, normalizedIgnoredBundleIDs(bundleIDs), &AppSettings::ignoredBundleIDsChanged,
                  "ignoredBundleIDs", [](SettingsFile& file, const QStringList& value) {
                      file.set(key::ignoredBundleIDs, toStdStrings(value));
                  });
}

SettingsWriteResult AppSettings::setIgnoredAppNames(const IgnoredAppNames& names)
{
    return assign(m_ignoredAppNames, names, &AppSettings::ignoredAppNamesChanged, "ignoredAppNames",
                  [](SettingsFile& file, const IgnoredAppNames& value) { file.set(key::ignoredAppNames, toStdMap(value)); });
}

SettingsWriteResult AppSettings::ignore(const QString& bundleID, const OptionalText& displayName)
{
    QStringList appended = m_ignoredBundleIDs;
    appended.append(bundleID);
    const QStringList normalized = normalizedIgnoredBundleIDs(appended);

    const QString trimmed = bundleID.trimmed();
    const auto found = std::find_if(normalized.cbegin(), normalized.cend(), [&trimmed](const QString& entry) {
        return entry.compare(trimmed, Qt::CaseInsensitive) == 0;
    });
    if (trimmed.isEmpty() || found == normalized.cend()) {
        return {};  // a blank identifier changes nothing, not even an unnormalized list
    }

    SettingsWriteResult first;
    if (displayName) {
        const QString name = displayName->trimmed();
        if (!name.isEmpty() && name.compare(*found, Qt::CaseInsensitive) != 0) {
            IgnoredAppNames names = m_ignoredAppNames;
            names.insert(found->toLower(), name);
            first = setIgnoredAppNames(names);
        }
    }
    if (normalized != m_ignoredBundleIDs) {
        auto written = setIgnoredBundleIDs(normalized);
        if (first && !written) {
            first = std::move(written);
        }
    }
    return first;
}

SettingsWriteResult AppSettings::removeIgnoredBundleID(const QString& bundleID)
{
    const QString trimmed = bundleID.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    QStringList remaining = m_ignoredBundleIDs;
    remaining.removeIf([&trimmed](const QString& entry) { return entry.compare(trimmed, Qt::CaseInsensitive) == 0; });
    SettingsWriteResult first = setIgnoredBundleIDs(remaining);
    IgnoredAppNames names = m_ignoredAppNames;
    names.remove(trimmed.toLower());
    auto written = setIgnoredAppNames(names);
    if (first && !written) {
        first = std::move(written);
    }
    return first;
}

SettingsWriteResult AppSettings::setRecordingResponsibility(const RecordingResponsibilityAcknowledgement& value)
{
    return assign(m_recordingResponsibility, value, &AppSettings::recordingResponsibilityChanged,
                  "recordingResponsibility",
                  [](SettingsFile& file, const RecordingResponsibilityAcknowledgement& v) { v.persist(file); });
}

SettingsWriteResult AppSettings::setCallDetectionAcknowledgement(const CallDetectionAcknowledgement& value)
{
    return assign(m_callDetectionAcknowledgement, value, &AppSettings::callDetectionAcknowledgementChanged,
                  "callDetectionAcknowledgement",
                  [](SettingsFile& file, const CallDetectionAcknowledgement& v) { v.persist(file); });
}

SettingsWriteResult AppSettings::setRemoteProcessingConsent(const RemoteProcessingConsent& value)
{
    return assign(m_remoteProcessingConsent, value, &AppSettings::remoteProcessingConsentChanged,
                  "remoteProcessingConsent", [](SettingsFile& file, const RemoteProcessingConsent& v) { v.persist(file); });
}

SettingsWriteResult AppSettings::setRemoteProcessingAcceptance(RemoteRole role,
                                                               const std::optional<RemoteProcessingAcceptance>& acceptance)
{
    RemoteProcessingConsent consent = m_remoteProcessingConsent;
    if (acceptance) {
        consent.acceptances.insert_or_assign(role, *acceptance);
    } else {
        consent.acceptances.erase(role);
    }
    return setRemoteProcessingConsent(consent);
}

SettingsWriteResult AppSettings::setEndGrace(double seconds)
{
    // At least one second, no upper bound.
    const double value = std::isnan(seconds) || seconds < 1 ? 1.0 : seconds;
    return assign(m_endGrace, value, &AppSettings::endGraceChanged, "endGrace",
                  [](SettingsFile& file, double v) { file.set(key::endGrace, v); });
}

SettingsWriteResult AppSettings::setMicrophoneSelection(const MicrophoneSelection& value)
{
    return assign(m_microphoneSelection, value, &AppSettings::microphoneSelectionChanged, "microphoneSelection",
                  [](SettingsFile& file, const MicrophoneSelection& v) { file.set(key::microphoneSelection, v.persistedValue()); });
}

SettingsWriteResult AppSettings::setAudioRetentionDays(int days)
{
    return assign(m_audioRetentionDays, clampedDays(days), &AppSettings::audioRetentionDaysChanged, "audioRetentionDays",
                  [](SettingsFile& file, int v) { file.set(key::audioRetentionDays, std::int64_t(v)); });
}

SettingsWriteResult AppSettings::setRecordingsThenActionRaw(const QString& value)
{
    return assign(m_recordingsThenActionRaw, value, &AppSettings::recordingsThenActionRawChanged, "recordingsThenActionRaw",
                  [](SettingsFile& file, const QString& v) { putText(file, key::recordingsThenAction, v); });
}

SettingsWriteResult AppSettings::setRecordingsKeepModeRaw(const QString& value)
{
    return assign(m_recordingsKeepModeRaw, value, &AppSettings::recordingsKeepModeRawChanged, "recordingsKeepModeRaw",
                  [](SettingsFile& file, const QString& v) { putText(file, key::recordingsKeepMode, v); });
}

SettingsWriteResult AppSettings::setRecordingsKeepCount(int count)
{
    return assign(m_recordingsKeepCount, count, &AppSettings::recordingsKeepCountChanged, "recordingsKeepCount",
                  [](SettingsFile& file, int v) { file.set(key::recordingsKeepCount, std::int64_t(v)); });
}

SettingsWriteResult AppSettings::setOffloadActiveDestinationID(const OptionalText& value)
{
    return assign(m_offloadActiveDestinationID, value, &AppSettings::offloadActiveDestinationIDChanged,
                  "offloadActiveDestinationID",
                  [](SettingsFile& file, const OptionalText& v) { putOptionalText(file, key::offloadActiveDestinationID, v); });
}

SettingsWriteResult AppSettings::setRecordOnly(bool value)
{
    return assign(m_recordOnly, value, &AppSettings::recordOnlyChanged, "recordOnly",
                  [](SettingsFile& file, bool v) { file.set(key::recordOnly, v); });
}

SettingsWriteResult AppSettings::setLastLaunchedAppVersion(const OptionalText& value)
{
    return assign(m_lastLaunchedAppVersion, value, &AppSettings::lastLaunchedAppVersionChanged, "lastLaunchedAppVersion",
                  [](SettingsFile& file, const OptionalText& v) { putOptionalText(file, key::lastLaunchedAppVersion, v); });
}

SettingsWriteResult AppSettings::setUpdateAutomaticChecks(bool value)
{
    return assign(m_updateAutomaticChecks, value, &AppSettings::updaterDefaultsChanged, "updateAutomaticChecks",
                  [](SettingsFile& file, bool v) { file.set(key::updateAutomaticChecks, v); });
}

SettingsWriteResult AppSettings::setUpdateLastCheckedAt(std::optional<jsonenc::Timestamp> value)
{
    return assign(m_updateLastCheckedAt, value, &AppSettings::updaterDefaultsChanged, "updateLastCheckedAt",
                  [](SettingsFile& file, const std::optional<jsonenc::Timestamp>& v) {
                      if (v) {
                          file.set(key::updateLastCheckedAt, *v);
                      } else {
                          file.remove(key::updateLastCheckedAt);
                      }
                  });
}

SettingsWriteResult AppSettings::setHiddenUpdateVersion(const OptionalText& value)
{
    return assign(m_hiddenUpdateVersion, value, &AppSettings::updaterDefaultsChanged, "hiddenUpdateVersion",
                  [](SettingsFile& file, const OptionalText& v) { putOptionalText(file, key::hiddenUpdateVersion, v); });
}

SettingsWriteResult AppSettings::setMenuBarIconAnimationEnabled(bool value)
{
    return assign(m_menuBarIconAnimationEnabled, value, &AppSettings::menuBarIconAnimationEnabledChanged,
                  "menuBarIconAnimationEnabled",
                  [](SettingsFile& file, bool v) { file.set(key::menuBarIconAnimationEnabled, v); });
}

SettingsWriteResult AppSettings::setPerChannelIndicatorEnabled(bool value)
{
    return assign(m_perChannelIndicatorEnabled, value, &AppSettings::perChannelIndicatorEnabledChanged,
                  "perChannelIndicatorEnabled",
                  [](SettingsFile& file, bool v) { file.set(key::perChannelIndicatorEnabled, v); });
}

SettingsWriteResult AppSettings::setAsymmetricSilenceWarningSeconds(double seconds)
{
    return assign(m_asymmetricSilenceWarningSeconds, clamped(seconds, 30, 300),
                  &AppSettings::asymmetricSilenceWarningSecondsChanged, "asymmetricSilenceWarningSeconds",
                  [](SettingsFile& file, double v) { file.set(key::asymmetricSilenceWarningSeconds, v); });
}

SettingsWriteResult AppSettings::setMicName(const QString& value)
{
    return assign(m_micName, value, &AppSettings::micNameChanged, "micName",
                  [](SettingsFile& file, const QString& v) { putText(file, key::micName, v); });
}

SettingsWriteResult AppSettings::setDiarizeMicTrack(bool value)
{
    return assign(m_diarizeMicTrack, value, &AppSettings::diarizeMicTrackChanged, "diarizeMicTrack",
                  [](SettingsFile& file, bool v) { file.set(key::diarizeMicTrack, v); });
}

std::optional<QByteArray> AppSettings::customExportDirBookmark() const
{
    const auto stored = m_defaults.data(key::customExportDirBookmark);
    if (!stored) {
        return std::nullopt;
    }
    return QByteArray::fromStdString(stored->bytes);
}

SettingsWriteResult AppSettings::setCustomExportDirBookmark(const std::optional<QByteArray>& bookmark)
{
    const bool differs = customExportDirBookmark() != bookmark;
    if (bookmark) {
        m_defaults.set(key::customExportDirBookmark, SettingsData{bookmark->toStdString()});
    } else {
        m_defaults.remove(key::customExportDirBookmark);
    }
    auto written = commit("customExportDirBookmark");
    if (differs) {
        Q_EMIT customExportDirBookmarkChanged();
    }
    return written;
}

std::optional<std::filesystem::path> AppSettings::customExportDir() const
{
    const auto bookmark = customExportDirBookmark();
    if (!bookmark || bookmark->isEmpty()) {
        return std::nullopt;
    }
    const std::filesystem::path folder(bookmark->toStdString());
    std::error_code error;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) {
        return std::nullopt;  // the folder is gone (or was never one): exports use the default folder
    }
    return folder;
}

std::expected<bool, SettingsFileError> AppSettings::setCustomExportDir(const std::filesystem::path& folder)
{
    std::error_code error;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) {
        return false;
    }
    const std::string path = folder.lexically_normal().string();
    auto written = setCustomExportDirBookmark(QByteArray::fromStdString(path));
    if (!written) {
        return std::unexpected(written.error());
    }
    return true;
}

// --- Speakers and assistants -------------------------------------------------------------------

SettingsWriteResult AppSettings::setSpeakerRecognitionEnabled(bool value)
{
    return assign(m_speakerRecognitionEnabled, value, &AppSettings::speakerRecognitionEnabledChanged,
                  "speakerRecognitionEnabled", [](SettingsFile& file, bool v) { file.set(key::speakerRecognitionEnabled, v); });
}

SettingsWriteResult AppSettings::setSpeakerRecognitionConsent(const SpeakerRecognitionConsent& value)
{
    return assign(m_speakerRecognitionConsent, value, &AppSettings::speakerRecognitionConsentChanged,
                  "speakerRecognitionConsent", [](SettingsFile& file, const SpeakerRecognitionConsent& v) { v.persist(file); });
}

SettingsWriteResult AppSettings::setAssistantAccessConsent(const AssistantAccessConsent& value)
{
    return assign(m_assistantAccessConsent, value, &AppSettings::assistantAccessConsentChanged, "assistantAccessConsent",
                  [](SettingsFile& file, const AssistantAccessConsent& v) { v.persist(file); });
}

SettingsWriteResult AppSettings::setAssistantWriteAccessEnabled(bool value)
{
    return assign(m_assistantWriteAccessEnabled, value, &AppSettings::assistantWriteAccessEnabledChanged,
                  "assistantWriteAccessEnabled",
                  [](SettingsFile& file, bool v) { file.set(key::assistantWriteAccessEnabled, v); });
}

// --- Interface state ---------------------------------------------------------------------------

SettingsWriteResult AppSettings::setSettingsSelectedTab(const QString& value)
{
    return assign(m_settingsSelectedTab, value, &AppSettings::settingsSelectedTabChanged, "settingsSelectedTab",
                  [](SettingsFile& file, const QString& v) { putText(file, key::settingsSelectedTab, v); });
}

SettingsWriteResult AppSettings::setMainSelectedSection(const QString& value)
{
    return assign(m_mainSelectedSection, value, &AppSettings::mainSelectedSectionChanged, "mainSelectedSection",
                  [](SettingsFile& file, const QString& v) { putText(file, key::mainSelectedSection, v); });
}

SettingsWriteResult AppSettings::setActiveWorkspaceID(const QString& value)
{
    return assign(m_activeWorkspaceID, value, &AppSettings::activeWorkspaceIDChanged, "activeWorkspaceID",
                  [](SettingsFile& file, const QString& v) { putText(file, key::activeWorkspaceID, v); });
}

SettingsWriteResult AppSettings::setHomeTips(const HomeTipsState& value)
{
    return assign(m_homeTips, value, &AppSettings::homeTipsChanged, "homeTips",
                  [](SettingsFile& file, const HomeTipsState& v) { v.persist(file); });
}

SettingsWriteResult AppSettings::setSetupGuide(const SetupGuideState& value)
{
    return assign(m_setupGuide, value, &AppSettings::setupGuideChanged, "setupGuide",
                  [](SettingsFile& file, const SetupGuideState& v) { v.persist(file); });
}

// --- Processing --------------------------------------------------------------------------------

SettingsWriteResult AppSettings::setParakeetLanguage(const QString& value)
{
    return assign(m_parakeetLanguage, value, &AppSettings::parakeetLanguageChanged, "parakeetLanguage",
                  [](SettingsFile& file, const QString& v) { putText(file, key::parakeetLanguage, v); });
}

SettingsWriteResult AppSettings::setDiarize(bool value)
{
    return assign(m_diarize, value, &AppSettings::diarizeChanged, "diarize",
                  [](SettingsFile& file, bool v) { file.set(key::diarize, v); });
}

SettingsWriteResult AppSettings::setVadEnabled(bool value)
{
    return assign(m_vadEnabled, value, &AppSettings::vadEnabledChanged, "vadEnabled",
                  [](SettingsFile& file, bool v) { file.set(key::vadEnabled, v); });
}

SettingsWriteResult AppSettings::setVadThreshold(float value)
{
    return assign(m_vadThreshold, value, &AppSettings::vadThresholdChanged, "vadThreshold",
                  [](SettingsFile& file, float v) { file.set(key::vadThreshold, v); });
}

SettingsWriteResult AppSettings::setBatteryRule(BatteryRule value)
{
    return assign(m_batteryRule, value, &AppSettings::batteryRuleChanged, "batteryRule",
                  [](SettingsFile& file, BatteryRule v) { file.set(key::batteryRule, std::string(rawValue(v))); });
}

SettingsWriteResult AppSettings::setDiarizerMode(DiarizerMode value)
{
    return assign(m_diarizerMode, candidateMode(value), &AppSettings::diarizerModeChanged, "diarizerMode",
                  [](SettingsFile& file, DiarizerMode v) { file.set(key::diarizerMode, std::string(rawValue(v))); });
}

SettingsWriteResult AppSettings::setNumSpeakers(int value)
{
    return assign(m_numSpeakers, std::max(value, 0), &AppSettings::numSpeakersChanged, "numSpeakers",
                  [](SettingsFile& file, int v) { file.set(key::numSpeakers, std::int64_t(v)); });
}

SettingsWriteResult AppSettings::setClusterThreshold(double value)
{
    return assign(m_clusterThreshold, value, &AppSettings::clusterThresholdChanged, "clusterThreshold",
                  [](SettingsFile& file, double v) { file.set(key::clusterThreshold, v); });
}

SettingsWriteResult AppSettings::setWarmStartFa(double value)
{
    return assign(m_warmStartFa, value, &AppSettings::warmStartFaChanged, "warmStartFa",
                  [](SettingsFile& file, double v) { file.set(key::warmStartFa, v); });
}

SettingsWriteResult AppSettings::setWarmStartFb(double value)
{
    return assign(m_warmStartFb, value, &AppSettings::warmStartFbChanged, "warmStartFb",
                  [](SettingsFile& file, double v) { file.set(key::warmStartFb, v); });
}

SettingsWriteResult AppSettings::setMinSegmentDurationSeconds(double value)
{
    return assign(m_minSegmentDurationSeconds, value, &AppSettings::minSegmentDurationSecondsChanged,
                  "minSegmentDurationSeconds", [](SettingsFile& file, double v) { file.set(key::minSegmentDuration, v); });
}

SettingsWriteResult AppSettings::setExcludeOverlap(bool value)
{
    return assign(m_excludeOverlap, value, &AppSettings::excludeOverlapChanged, "excludeOverlap",
                  [](SettingsFile& file, bool v) { file.set(key::excludeOverlap, v); });
}

// --- Summaries, language models and Ask --------------------------------------------------------

SettingsWriteResult AppSettings::setProtocolProvider(ProtocolProvider value)
{
    return assign(m_protocolProvider, value, &AppSettings::protocolProviderChanged, "protocolProvider",
                  [](SettingsFile& file, ProtocolProvider v) { file.set(key::protocolProvider, std::string(rawValue(v))); });
}

SettingsWriteResult AppSettings::setLastGeneratingProvider(ProtocolProvider value)
{
    return assign(m_lastGeneratingProvider, value, &AppSettings::lastGeneratingProviderChanged, "lastGeneratingProvider",
                  [](SettingsFile& file, ProtocolProvider v) {
                      file.set(key::lastGeneratingProvider, std::string(rawValue(v)));
                  });
}

SettingsWriteResult AppSettings::setProtocolLanguage(const QString& value)
{
    return assign(m_protocolLanguage, value, &AppSettings::protocolLanguageChanged, "protocolLanguage",
                  [](SettingsFile& file, const QString& v) { putText(file, key::protocolLanguage, v); });
}

SettingsWriteResult AppSettings::setClaudeBin(const QString& value)
{
    return assign(m_claudeBin, value, &AppSettings::claudeBinChanged, "claudeBin",
                  [](SettingsFile& file, const QString& v) { putText(file, key::claudeBin, v); });
}

SettingsWriteResult AppSettings::setClaudeModel(const QString& value)
{
    return assign(m_claudeModel, value, &AppSettings::claudeModelChanged, "claudeModel",
                  [](SettingsFile& file, const QString& v) { putText(file, key::claudeModel, v); });
}

SettingsWriteResult AppSettings::setClaudeEffort(const QString& value)
{
    return assign(m_claudeEffort, value, &AppSettings::claudeEffortChanged, "claudeEffort",
                  [](SettingsFile& file, const QString& v) { putText(file, key::claudeEffort, v); });
}

SettingsWriteResult AppSettings::setCodexBin(const QString& value)
{
    return assign(m_codexBin, value, &AppSettings::codexBinChanged, "codexBin",
                  [](SettingsFile& file, const QString& v) { putText(file, key::codexBin, v); });
}

SettingsWriteResult AppSettings::setCodexModel(const QString& value)
{
    return assign(m_codexModel, value, &AppSettings::codexModelChanged, "codexModel",
                  [](SettingsFile& file, const QString& v) { putText(file, key::codexModel, v); });
}

SettingsWriteResult AppSettings::setCodexEffort(const QString& value)
{
    return assign(m_codexEffort, value, &AppSettings::codexEffortChanged, "codexEffort",
                  [](SettingsFile& file, const QString& v) { putText(file, key::codexEffort, v); });
}

SettingsWriteResult AppSettings::setOpenAIEndpoint(const QString& value)
{
    return assign(m_openAIEndpoint, value, &AppSettings::openAIEndpointChanged, "openAIEndpoint",
                  [](SettingsFile& file, const QString& v) { putText(file, key::openAIEndpoint, v); });
}

SettingsWriteResult AppSettings::setOpenAIModel(const QString& value)
{
    return assign(m_openAIModel, value, &AppSettings::openAIModelChanged, "openAIModel",
                  [](SettingsFile& file, const QString& v) { putText(file, key::openAIModel, v); });
}

SettingsWriteResult AppSettings::setLocalModel(const QString& value)
{
    return assign(m_localModel, value, &AppSettings::localModelChanged, "localModel",
                  [](SettingsFile& file, const QString& v) { putText(file, key::localModel, v); });
}

SettingsWriteResult AppSettings::setAsk(const AskSettingsState& value)
{
    return assign(m_ask, value, &AppSettings::askChanged, "ask",
                  [](SettingsFile& file, const AskSettingsState& v) { v.persist(file); });
}

// --- API keys ----------------------------------------------------------------------------------

QString AppSettings::apiKey(APIKeyAccount account) const
{
    const auto stored = KeychainHelper::read(rawValue(account), m_keychainService);
    return stored ? text(*stored) : QString();
}

std::expected<void, KeychainError> AppSettings::setAPIKey(APIKeyAccount account, const QString& value)
{
    return KeychainHelper::saveOrRemove(rawValue(account), value.toStdString(), m_keychainService);
}

// --- Consents, acknowledgements and usage marks ------------------------------------------------

SettingsWriteResult AppSettings::grantAssistantAccess(jsonenc::Timestamp now, const QString& appVersion)
{
    return setAssistantAccessConsent({AssistantAccessConsent::currentTextVersion, now, appVersion.toStdString(), std::nullopt});
}

SettingsWriteResult AppSettings::revokeAssistantAccess(jsonenc::Timestamp now)
{
    AssistantAccessConsent consent = m_assistantAccessConsent;
    consent.revokedAt = now;
    return setAssistantAccessConsent(consent);
}

SettingsWriteResult AppSettings::grantSpeakerRecognition(jsonenc::Timestamp now, const QString& appVersion)
{
    SettingsWriteResult first = setSpeakerRecognitionConsent(
        {SpeakerRecognitionConsent::currentTextVersion, now, appVersion.toStdString(), std::nullopt});
    auto enabled = setSpeakerRecognitionEnabled(true);
    return first ? enabled : first;
}

SettingsWriteResult AppSettings::revokeSpeakerRecognition(jsonenc::Timestamp now)
{
    // The switch goes off first, so nothing recognises voices while the record is rewritten.
    SettingsWriteResult first = setSpeakerRecognitionEnabled(false);
    SpeakerRecognitionConsent consent = m_speakerRecognitionConsent;
    consent.revokedAt = now;
    auto written = setSpeakerRecognitionConsent(consent);
    return first ? written : first;
}

SettingsWriteResult AppSettings::grantRecordingResponsibility(jsonenc::Timestamp now, const QString& appVersion)
{
    return setRecordingResponsibility(
        {RecordingResponsibilityAcknowledgement::currentTextVersion, now, appVersion.toStdString()});
}

SettingsWriteResult AppSettings::grantCallDetectionAcknowledgement(jsonenc::Timestamp now, const QString& appVersion)
{
    return setCallDetectionAcknowledgement({CallDetectionAcknowledgement::currentTextVersion, now, appVersion.toStdString()});
}

SettingsWriteResult AppSettings::completeSetupGuide(jsonenc::Timestamp now, const QString& appVersion)
{
    return setSetupGuide({now, appVersion.toStdString()});
}

SettingsWriteResult AppSettings::markSearchPaletteUsed()
{
    if (m_homeTips.usedSearchPalette) {
        return {};
    }
    HomeTipsState tips = m_homeTips;
    tips.usedSearchPalette = true;
    return setHomeTips(tips);
}

SettingsWriteResult AppSettings::markManualRecordingUsed()
{
    if (m_homeTips.usedManualRecording) {
        return {};
    }
    HomeTipsState tips = m_homeTips;
    tips.usedManualRecording = true;
    return setHomeTips(tips);
}

SettingsWriteResult AppSettings::markWorkspaceMenuUsed()
{
    if (m_homeTips.usedWorkspaceMenu) {
        return {};
    }
    HomeTipsState tips = m_homeTips;
    tips.usedWorkspaceMenu = true;
    return setHomeTips(tips);
}
