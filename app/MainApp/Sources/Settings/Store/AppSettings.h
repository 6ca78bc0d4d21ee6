#pragma once

#include "Settings/Store/KeychainHelper.h"
#include "Settings/Store/RemoteProcessingConsent.h"
#include "Settings/Store/RemoteProcessingGate.h"
#include "Settings/Store/SettingsFile.h"
#include "Settings/Store/SettingsRecords.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

using IgnoredAppNames = QMap<QString, QString>;
using OptionalText = std::optional<QString>;

// The accounts of the three API keys the settings keep in the keyring.
enum class APIKeyAccount { openAIAPIKey, askChatAPIKey, askEmbeddingAPIKey };

template <>
struct EnumTexts<APIKeyAccount> {
    static constexpr std::array<EnumText<APIKeyAccount>, 3> cases{{
        {APIKeyAccount::openAIAPIKey, "openAIAPIKey", "openAIAPIKey"},
        {APIKeyAccount::askChatAPIKey, "askChatAPIKey", "askChatAPIKey"},
        {APIKeyAccount::askEmbeddingAPIKey, "askEmbeddingAPIKey", "askEmbeddingAPIKey"},
    }};
};

// The user's preferences, one instance per process on the main thread. Every setting is read
// once at construction (repaired or migrated where needed) and written through to the settings
// file at every assignment, also one that changes nothing; observers of a property are told
// only when its value changed. A write that fails is logged, announced by settingsWriteFailed
// and returned to the caller; the value in memory stays as assigned.
class AppSettings : public QObject {
    Q_OBJECT
    // Recording, call detection and storage
    Q_PROPERTY(QStringList ignoredBundleIDs READ ignoredBundleIDs WRITE setIgnoredBundleIDs NOTIFY ignoredBundleIDsChanged)
    Q_PROPERTY(IgnoredAppNames ignoredAppNames READ ignoredAppNames WRITE setIgnoredAppNames NOTIFY ignoredAppNamesChanged)
    Q_PROPERTY(RecordingResponsibilityAcknowledgement recordingResponsibility READ recordingResponsibility WRITE
                   setRecordingResponsibility NOTIFY recordingResponsibilityChanged)
    Q_PROPERTY(CallDetectionAcknowledgement callDetectionAcknowledgement READ callDetectionAcknowledgement WRITE
                   setCallDetectionAcknowledgement NOTIFY callDetectionAcknowledgementChanged)
    Q_PROPERTY(RemoteProcessingConsent remoteProcessingConsent READ remoteProcessingConsent WRITE
                   setRemoteProcessingConsent NOTIFY remoteProcessingConsentChanged)
    Q_PROPERTY(double endGrace READ endGrace WRITE setEndGrace NOTIFY endGraceChanged)
    Q_PROPERTY(MicrophoneSelection microphoneSelection READ microphoneSelection WRITE setMicrophoneSelection NOTIFY
                   microphoneSelectionChanged)
    Q_PROPERTY(int audioRetentionDays READ audioRetentionDays WRITE setAudioRetentionDays NOTIFY audioRetentionDaysChanged)
    Q_PROPERTY(QString recordingsThenActionRaw READ recordingsThenActionRaw WRITE setRecordingsThenActionRaw NOTIFY
                   recordingsThenActionRawChanged)
    Q_PROPERTY(QString recordingsKeepModeRaw READ recordingsKeepModeRaw WRITE setRecordingsKeepModeRaw NOTIFY
                   recordingsKeepModeRawChanged)
    Q_PROPERTY(int recordingsKeepCount READ recordingsKeepCount WRITE setRecordingsKeepCount NOTIFY recordingsKeepCountChanged)
    Q_PROPERTY(OptionalText offloadActiveDestinationID READ offloadActiveDestinationID WRITE setOffloadActiveDestinationID
                   NOTIFY offloadActiveDestinationIDChanged)
    Q_PROPERTY(bool recordOnly READ recordOnly WRITE setRecordOnly NOTIFY recordOnlyChanged)
    Q_PROPERTY(OptionalText lastLaunchedAppVersion READ lastLaunchedAppVersion WRITE setLastLaunchedAppVersion NOTIFY
                   lastLaunchedAppVersionChanged)
    Q_PROPERTY(bool menuBarIconAnimationEnabled READ menuBarIconAnimationEnabled WRITE setMenuBarIconAnimationEnabled
                   NOTIFY menuBarIconAnimationEnabledChanged)
    Q_PROPERTY(bool perChannelIndicatorEnabled READ perChannelIndicatorEnabled WRITE setPerChannelIndicatorEnabled NOTIFY
                   perChannelIndicatorEnabledChanged)
    Q_PROPERTY(double asymmetricSilenceWarningSeconds READ asymmetricSilenceWarningSeconds WRITE
                   setAsymmetricSilenceWarningSeconds NOTIFY asymmetricSilenceWarningSecondsChanged)
    Q_PROPERTY(QString micName READ micName WRITE setMicName NOTIFY micNameChanged)
    Q_PROPERTY(bool diarizeMicTrack READ diarizeMicTrack WRITE setDiarizeMicTrack NOTIFY diarizeMicTrackChanged)
    // Speakers and assistants
    Q_PROPERTY(bool speakerRecognitionEnabled READ speakerRecognitionEnabled WRITE setSpeakerRecognitionEnabled NOTIFY
                   speakerRecognitionEnabledChanged)
    Q_PROPERTY(SpeakerRecognitionConsent speakerRecognitionConsent READ speakerRecognitionConsent WRITE
                   setSpeakerRecognitionConsent NOTIFY speakerRecognitionConsentChanged)
    Q_PROPERTY(AssistantAccessConsent assistantAccessConsent READ assistantAccessConsent WRITE setAssistantAccessConsent
                   NOTIFY assistantAccessConsentChanged)
    Q_PROPERTY(bool assistantWriteAccessEnabled READ assistantWriteAccessEnabled WRITE setAssistantWriteAccessEnabled
                   NOTIFY assistantWriteAccessEnabledChanged)
    // Interface state
    Q_PROPERTY(QString settingsSelectedTab READ settingsSelectedTab WRITE setSettingsSelectedTab NOTIFY
                   settingsSelectedTabChanged)
    Q_PROPERTY(QString mainSelectedSection READ mainSelectedSection WRITE setMainSelectedSection NOTIFY
                   mainSelectedSectionChanged)
    Q_PROPERTY(QString activeWorkspaceID READ activeWorkspaceID WRITE setActiveWorkspaceID NOTIFY activeWorkspaceIDChanged)
    Q_PROPERTY(HomeTipsState homeTips READ homeTips WRITE setHomeTips NOTIFY homeTipsChanged)
    Q_PROPERTY(SetupGuideState setupGuide READ setupGuide WRITE setSetupGuide NOTIFY setupGuideChanged)
    // Processing
    Q_PROPERTY(QString parakeetLanguage READ parakeetLanguage WRITE setParakeetLanguage NOTIFY parakeetLanguageChanged)
    Q_PROPERTY(bool diarize READ diarize WRITE setDiarize NOTIFY diarizeChanged)
    Q_PROPERTY(bool vadEnabled READ vadEnabled WRITE setVadEnabled NOTIFY vadEnabledChanged)
    Q_PROPERTY(float vadThreshold READ vadThreshold WRITE setVadThreshold NOTIFY vadThresholdChanged)
    Q_PROPERTY(BatteryRule batteryRule READ batteryRule WRITE setBatteryRule NOTIFY batteryRuleChanged)
    Q_PROPERTY(DiarizerMode diarizerMode READ diarizerMode WRITE setDiarizerMode NOTIFY diarizerModeChanged)
    Q_PROPERTY(int numSpeakers READ numSpeakers WRITE setNumSpeakers NOTIFY numSpeakersChanged)
    Q_PROPERTY(double clusterThreshold READ clusterThreshold WRITE setClusterThreshold NOTIFY clusterThresholdChanged)
    Q_PROPERTY(double warmStartFa READ warmStartFa WRITE setWarmStartFa NOTIFY warmStartFaChanged)
    Q_PROPERTY(double warmStartFb READ warmStartFb WRITE setWarmStartFb NOTIFY warmStartFbChanged)
    Q_PROPERTY(double minSegmentDurationSeconds READ minSegmentDurationSeconds WRITE setMinSegmentDurationSeconds NOTIFY
                   minSegmentDurationSecondsChanged)
    Q_PROPERTY(bool excludeOverlap READ excludeOverlap WRITE setExcludeOverlap NOTIFY excludeOverlapChanged)
    // Summaries, language models and Ask
    Q_PROPERTY(ProtocolProvider protocolProvider READ protocolProvider WRITE setProtocolProvider NOTIFY
                   protocolProviderChanged)
    Q_PROPERTY(ProtocolProvider lastGeneratingProvider READ lastGeneratingProvider WRITE setLastGeneratingProvider NOTIFY
                   lastGeneratingProviderChanged)
    Q_PROPERTY(QString protocolLanguage READ protocolLanguage WRITE setProtocolLanguage NOTIFY protocolLanguageChanged)
    Q_PROPERTY(QString claudeBin READ claudeBin WRITE setClaudeBin NOTIFY claudeBinChanged)
    Q_PROPERTY(QString claudeModel READ claudeModel WRITE setClaudeModel NOTIFY claudeModelChanged)
    Q_PROPERTY(QString claudeEffort READ claudeEffort WRITE setClaudeEffort NOTIFY claudeEffortChanged)
    Q_PROPERTY(QString codexBin READ codexBin WRITE setCodexBin NOTIFY codexBinChanged)
    Q_PROPERTY(QString codexModel READ codexModel WRITE setCodexModel NOTIFY codexModelChanged)
    Q_PROPERTY(QString codexEffort READ codexEffort WRITE setCodexEffort NOTIFY codexEffortChanged)
    Q_PROPERTY(QString openAIEndpoint READ openAIEndpoint WRITE setOpenAIEndpoint NOTIFY openAIEndpointChanged)
    Q_PROPERTY(QString openAIModel READ openAIModel WRITE setOpenAIModel NOTIFY openAIModelChanged)
    Q_PROPERTY(QString localModel READ localModel WRITE setLocalModel NOTIFY localModelChanged)
    Q_PROPERTY(AskSettingsState ask READ ask WRITE setAsk NOTIFY askChanged)
    // Derived from several settings; each tells its observers when its own value changes.
    Q_PROPERTY(ProcessingDepth processingDepth READ processingDepth WRITE setProcessingDepth NOTIFY processingDepthChanged)
    Q_PROPERTY(OptionalText parakeetLanguageOrNil READ parakeetLanguageOrNil NOTIFY parakeetLanguageChanged)
    Q_PROPERTY(RecordingStartRequirement watchStartRequirement READ watchStartRequirement NOTIFY
                   watchStartRequirementChanged)
    Q_PROPERTY(bool shouldOfferSetupGuide READ shouldOfferSetupGuide NOTIFY shouldOfferSetupGuideChanged)
    Q_PROPERTY(RecordingsThenAction recordingsThenAction READ recordingsThenAction WRITE setRecordingsThenAction NOTIFY
                   recordingsThenActionChanged)
    Q_PROPERTY(RetentionPolicy recordingsRetentionPolicy READ recordingsRetentionPolicy NOTIFY
                   recordingsRetentionPolicyChanged)
    Q_PROPERTY(RemoteProcessingGate::Verdict summaryRemoteVerdict READ summaryRemoteVerdict NOTIFY
                   summaryRemoteVerdictChanged)
    Q_PROPERTY(RemoteProcessingGate::Verdict askAnswersRemoteVerdict READ askAnswersRemoteVerdict NOTIFY
                   askAnswersRemoteVerdictChanged)
    Q_PROPERTY(RemoteProcessingGate::Verdict askIndexingRemoteVerdict READ askIndexingRemoteVerdict NOTIFY
                   askIndexingRemoteVerdictChanged)

public:
    static constexpr std::string_view defaultKeychainService = "com.tallyhollow";

    // Reads every setting from `defaults` and applies the start-up repairs and migrations,
    // writing the file once when they changed something. Never fails; see startupProblem().
    // `keychainService` stays "com.tallyhollow" in the application; tests give their own.
    AppSettings(SettingsFile defaults, std::filesystem::path storeDir,
                std::string keychainService = std::string(defaultKeychainService), QObject* parent = nullptr);
    ~AppSettings() override;

    const SettingsFile& defaults() const noexcept { return m_defaults; }
    const std::string& keychainService() const noexcept { return m_keychainService; }
    const std::filesystem::path& storeDir() const noexcept { return m_storeDir; }

    // What went wrong while the settings were loaded: a damaged file set aside (see
    // setAsideSettingsFile), one that could not be, or the start-up write failing. The
    // application shows it once.
    std::optional<SettingsFileError> startupProblem() const;
    std::optional<std::filesystem::path> setAsideSettingsFile() const { return m_defaults.loadReport().setAsideAs; }
    // A value an area keeps under its own key, with no property of its own (read it through
    // defaults()); written at once.
    SettingsWriteResult storeValue(std::string_view key, SettingsFile::Value value);

    // --- Recording, call detection and storage ---------------------------------------------
    QStringList ignoredBundleIDs() const { return m_ignoredBundleIDs; }
    SettingsWriteResult setIgnoredBundleIDs(const QStringList& bundleIDs);  // stored normalized
    IgnoredAppNames ignoredAppNames() const { return m_ignoredAppNames; }
    SettingsWriteResult setIgnoredAppNames(const IgnoredAppNames& names);
    // Adds an application to the ignore list and remembers its name (not one that only repeats
    // the identifier). A blank identifier changes nothing.
    SettingsWriteResult ignore(const QString& bundleID, const OptionalText& displayName);
    SettingsWriteResult removeIgnoredBundleID(const QString& bundleID);

    RecordingResponsibilityAcknowledgement recordingResponsibility() const { return m_recordingResponsibility; }
    SettingsWriteResult setRecordingResponsibility(const RecordingResponsibilityAcknowledgement& value);
    CallDetectionAcknowledgement callDetectionAcknowledgement() const { return m_callDetectionAcknowledgement; }
    SettingsWriteResult setCallDetectionAcknowledgement(const CallDetectionAcknowledgement& value);
    RemoteProcessingConsent remoteProcessingConsent() const { return m_remoteProcessingConsent; }
    SettingsWriteResult setRemoteProcessingConsent(const RemoteProcessingConsent& value);
    // Replaces (or with none removes) the acceptance of one role.
    SettingsWriteResult setRemoteProcessingAcceptance(RemoteRole role,
                                                      const std::optional<RemoteProcessingAcceptance>& acceptance);

    double endGrace() const { return m_endGrace; }
    SettingsWriteResult setEndGrace(double seconds);  // below 1 becomes 1
    MicrophoneSelection microphoneSelection() const { return m_microphoneSelection; }
    SettingsWriteResult setMicrophoneSelection(const MicrophoneSelection& value);
    int audioRetentionDays() const { return m_audioRetentionDays; }
    SettingsWriteResult setAudioRetentionDays(int days);  // kept within 1 to 90
    QString recordingsThenActionRaw() const { return m_recordingsThenActionRaw; }
    SettingsWriteResult setRecordingsThenActionRaw(const QString& value);
    QString recordingsKeepModeRaw() const { return m_recordingsKeepModeRaw; }
    SettingsWriteResult setRecordingsKeepModeRaw(const QString& value);
    int recordingsKeepCount() const { return m_recordingsKeepCount; }
    SettingsWriteResult setRecordingsKeepCount(int count);
    OptionalText offloadActiveDestinationID() const { return m_offloadActiveDestinationID; }
    SettingsWriteResult setOffloadActiveDestinationID(const OptionalText& value);  // none removes the key
    bool recordOnly() const { return m_recordOnly; }
    SettingsWriteResult setRecordOnly(bool value);
    OptionalText lastLaunchedAppVersion() const { return m_lastLaunchedAppVersion; }
    // The update checker's switch, its last finished check and the version the user hid.
    bool updateAutomaticChecks() const { return m_updateAutomaticChecks; }
    std::optional<jsonenc::Timestamp> updateLastCheckedAt() const { return m_updateLastCheckedAt; }
    OptionalText hiddenUpdateVersion() const { return m_hiddenUpdateVersion; }
    SettingsWriteResult setUpdateAutomaticChecks(bool value);
    SettingsWriteResult setUpdateLastCheckedAt(std::optional<jsonenc::Timestamp> value);
    SettingsWriteResult setHiddenUpdateVersion(const OptionalText& value);
    SettingsWriteResult setLastLaunchedAppVersion(const OptionalText& value);
    bool menuBarIconAnimationEnabled() const { return m_menuBarIconAnimationEnabled; }
    SettingsWriteResult setMenuBarIconAnimationEnabled(bool value);
    bool perChannelIndicatorEnabled() const { return m_perChannelIndicatorEnabled; }
    SettingsWriteResult setPerChannelIndicatorEnabled(bool value);
    double asymmetricSilenceWarningSeconds() const { return m_asymmetricSilenceWarningSeconds; }
    SettingsWriteResult setAsymmetricSilenceWarningSeconds(double seconds);  // kept within 30 to 300
    QString micName() const { return m_micName; }
    SettingsWriteResult setMicName(const QString& value);
    bool diarizeMicTrack() const { return m_diarizeMicTrack; }
    SettingsWriteResult setDiarizeMicTrack(bool value);

    // The export folder, kept as its absolute path under "customOutputDirBookmark" and read
    // from the file at every access.
    std::optional<QByteArray> customExportDirBookmark() const;
    SettingsWriteResult setCustomExportDirBookmark(const std::optional<QByteArray>& bookmark);
    // None when no folder was chosen or the folder no longer exists.
    std::optional<std::filesystem::path> customExportDir() const;
    // False (nothing changes) when `folder` is not an existing folder given by absolute path.
    std::expected<bool, SettingsFileError> setCustomExportDir(const std::filesystem::path& folder);

    // --- Speakers and assistants --------------------------------------------------------------
    bool speakerRecognitionEnabled() const { return m_speakerRecognitionEnabled; }
    SettingsWriteResult setSpeakerRecognitionEnabled(bool value);
    SpeakerRecognitionConsent speakerRecognitionConsent() const { return m_speakerRecognitionConsent; }
    SettingsWriteResult setSpeakerRecognitionConsent(const SpeakerRecognitionConsent& value);
    AssistantAccessConsent assistantAccessConsent() const { return m_assistantAccessConsent; }
    SettingsWriteResult setAssistantAccessConsent(const AssistantAccessConsent& value);
    bool assistantWriteAccessEnabled() const { return m_assistantWriteAccessEnabled; }
    SettingsWriteResult setAssistantWriteAccessEnabled(bool value);

    // --- Interface state --------------------------------------------------------------------
    QString settingsSelectedTab() const { return m_settingsSelectedTab; }
    SettingsWriteResult setSettingsSelectedTab(const QString& value);
    QString mainSelectedSection() const { return m_mainSelectedSection; }
    SettingsWriteResult setMainSelectedSection(const QString& value);
    QString activeWorkspaceID() const { return m_activeWorkspaceID; }
    SettingsWriteResult setActiveWorkspaceID(const QString& value);
    HomeTipsState homeTips() const { return m_homeTips; }
    SettingsWriteResult setHomeTips(const HomeTipsState& value);
    SetupGuideState setupGuide() const { return m_setupGuide; }
    SettingsWriteResult setSetupGuide(const SetupGuideState& value);

    // --- Processing -------------------------------------------------------------------------
    QString parakeetLanguage() const { return m_parakeetLanguage; }
    SettingsWriteResult setParakeetLanguage(const QString& value);  // checked only at start
    bool diarize() const { return m_diarize; }
    SettingsWriteResult setDiarize(bool value);
    bool vadEnabled() const { return m_vadEnabled; }
    SettingsWriteResult setVadEnabled(bool value);
    float vadThreshold() const { return m_vadThreshold; }
    SettingsWriteResult setVadThreshold(float value);
    BatteryRule batteryRule() const { return m_batteryRule; }
    SettingsWriteResult setBatteryRule(BatteryRule value);
    DiarizerMode diarizerMode() const { return m_diarizerMode; }
    SettingsWriteResult setDiarizerMode(DiarizerMode value);  // every mode is stored as offline
    int numSpeakers() const { return m_numSpeakers; }
    SettingsWriteResult setNumSpeakers(int value);  // below 0 becomes 0 (automatic)
    double clusterThreshold() const { return m_clusterThreshold; }
    SettingsWriteResult setClusterThreshold(double value);
    double warmStartFa() const { return m_warmStartFa; }
    SettingsWriteResult setWarmStartFa(double value);
    double warmStartFb() const { return m_warmStartFb; }
    SettingsWriteResult setWarmStartFb(double value);
    double minSegmentDurationSeconds() const { return m_minSegmentDurationSeconds; }
    SettingsWriteResult setMinSegmentDurationSeconds(double value);
    bool excludeOverlap() const { return m_excludeOverlap; }
    SettingsWriteResult setExcludeOverlap(bool value);

    // --- Summaries, language models and Ask -------------------------------------------------
    ProtocolProvider protocolProvider() const { return m_protocolProvider; }
    SettingsWriteResult setProtocolProvider(ProtocolProvider value);
    ProtocolProvider lastGeneratingProvider() const { return m_lastGeneratingProvider; }
    SettingsWriteResult setLastGeneratingProvider(ProtocolProvider value);
    QString protocolLanguage() const { return m_protocolLanguage; }
    SettingsWriteResult setProtocolLanguage(const QString& value);  // checked only at start
    QString claudeBin() const { return m_claudeBin; }
    SettingsWriteResult setClaudeBin(const QString& value);
    QString claudeModel() const { return m_claudeModel; }
    SettingsWriteResult setClaudeModel(const QString& value);
    QString claudeEffort() const { return m_claudeEffort; }
    SettingsWriteResult setClaudeEffort(const QString& value);
    QString codexBin() const { return m_codexBin; }
    SettingsWriteResult setCodexBin(const QString& value);
    QString codexModel() const { return m_codexModel; }
    SettingsWriteResult setCodexModel(const QString& value);
    QString codexEffort() const { return m_codexEffort; }
    SettingsWriteResult setCodexEffort(const QString& value);
    QString openAIEndpoint() const { return m_openAIEndpoint; }
    SettingsWriteResult setOpenAIEndpoint(const QString& value);
    QString openAIModel() const { return m_openAIModel; }
    SettingsWriteResult setOpenAIModel(const QString& value);
    QString localModel() const { return m_localModel; }
    SettingsWriteResult setLocalModel(const QString& value);  // key "ollamaModel"
    AskSettingsState ask() const { return m_ask; }
    SettingsWriteResult setAsk(const AskSettingsState& value);

    // --- API keys in the keyring ------------------------------------------------------------
    // Not observable. Reading goes to the keyring every time (blocking D-Bus): the empty text
    // when there is no key or it can't be read. Setting a non-empty text saves it exactly as
    // given; the empty text deletes the item. A failure comes back for the view to show.
    QString apiKey(APIKeyAccount account) const;
    std::expected<void, KeychainError> setAPIKey(APIKeyAccount account, const QString& value);
    QString openAIAPIKey() const { return apiKey(APIKeyAccount::openAIAPIKey); }
    std::expected<void, KeychainError> setOpenAIAPIKey(const QString& value)
    {
        return setAPIKey(APIKeyAccount::openAIAPIKey, value);
    }
    QString askChatAPIKey() const { return apiKey(APIKeyAccount::askChatAPIKey); }
    std::expected<void, KeychainError> setAskChatAPIKey(const QString& value)
    {
        return setAPIKey(APIKeyAccount::askChatAPIKey, value);
    }
    QString askEmbeddingAPIKey() const { return apiKey(APIKeyAccount::askEmbeddingAPIKey); }
    std::expected<void, KeychainError> setAskEmbeddingAPIKey(const QString& value)
    {
        return setAPIKey(APIKeyAccount::askEmbeddingAPIKey, value);
    }

    // --- Consents, acknowledgements and usage marks -----------------------------------------
    // Each grant writes the record even when it equals the stored one; observers hear of it
    // only when it differs. `appVersion` is the application's short version, stored as given.
    SettingsWriteResult grantAssistantAccess(jsonenc::Timestamp now, const QString& appVersion);
    SettingsWriteResult revokeAssistantAccess(jsonenc::Timestamp now);
    SettingsWriteResult grantSpeakerRecognition(jsonenc::Timestamp now, const QString& appVersion);
    SettingsWriteResult revokeSpeakerRecognition(jsonenc::Timestamp now);
    SettingsWriteResult grantRecordingResponsibility(jsonenc::Timestamp now, const QString& appVersion);
    SettingsWriteResult grantCallDetectionAcknowledgement(jsonenc::Timestamp now, const QString& appVersion);
    SettingsWriteResult completeSetupGuide(jsonenc::Timestamp now, const QString& appVersion);
    // Each does nothing at all (no write) when its flag is already set.
    SettingsWriteResult markSearchPaletteUsed();
    SettingsWriteResult markManualRecordingUsed();
    SettingsWriteResult markWorkspaceMenuUsed();

    RecordingStartRequirement watchStartRequirement() const;
    // False once the guide is complete; otherwise true while recording responsibility was never acknowledged.
    bool shouldOfferSetupGuide() const;
    // Saved voices are recognised only while the switch is on and the current consent text was agreed to.
    bool speakerRecognitionInEffect() const { return m_speakerRecognitionConsent.allowsRecognition(m_speakerRecognitionEnabled); }

    RecordingsThenAction recordingsThenAction() const;
    SettingsWriteResult setRecordingsThenAction(RecordingsThenAction action);
    RetentionPolicy recordingsRetentionPolicy() const;

    // --- Derived ----------------------------------------------------------------------------
    ProcessingDepth processingDepth() const;
    // Sets the settings it is made of, each through its own setter (written and announced on
    // its own). Returns the first failed write.
    SettingsWriteResult setProcessingDepth(ProcessingDepth depth);
    // None for the empty text (the recogniser chooses); nothing trimmed or checked.
    OptionalText parakeetLanguageOrNil() const;

    RemoteProcessingGate::Verdict summaryRemoteVerdict() const;
    RemoteProcessingGate::Verdict askAnswersRemoteVerdict() const;
    RemoteProcessingGate::Verdict askIndexingRemoteVerdict() const;

Q_SIGNALS:
    // A write to the settings file failed; `message` is a sentence for the user.
    void settingsWriteFailed(const QString& property, const QString& message);

    void ignoredBundleIDsChanged();
    void ignoredAppNamesChanged();
    void recordingResponsibilityChanged();
    void callDetectionAcknowledgementChanged();
    void remoteProcessingConsentChanged();
    void endGraceChanged();
    void microphoneSelectionChanged();
    void audioRetentionDaysChanged();
    void recordingsThenActionRawChanged();
    void recordingsKeepModeRawChanged();
    void recordingsKeepCountChanged();
    void offloadActiveDestinationIDChanged();
    void recordOnlyChanged();
    void lastLaunchedAppVersionChanged();
    void updaterDefaultsChanged();
    void menuBarIconAnimationEnabledChanged();
    void perChannelIndicatorEnabledChanged();
    void asymmetricSilenceWarningSecondsChanged();
    void micNameChanged();
    void diarizeMicTrackChanged();
    void customExportDirBookmarkChanged();
    void speakerRecognitionEnabledChanged();
    void speakerRecognitionConsentChanged();
    void assistantAccessConsentChanged();
    void assistantWriteAccessEnabledChanged();
    void settingsSelectedTabChanged();
    void mainSelectedSectionChanged();
    void activeWorkspaceIDChanged();
    void homeTipsChanged();
    void setupGuideChanged();
    void parakeetLanguageChanged();
    void diarizeChanged();
    void vadEnabledChanged();
    void vadThresholdChanged();
    void batteryRuleChanged();
    void diarizerModeChanged();
    void numSpeakersChanged();
    void clusterThresholdChanged();
    void warmStartFaChanged();
    void warmStartFbChanged();
    void minSegmentDurationSecondsChanged();
    void excludeOverlapChanged();
    void protocolProviderChanged();
    void lastGeneratingProviderChanged();
    void protocolLanguageChanged();
    void claudeBinChanged();
    void claudeModelChanged();
    void claudeEffortChanged();
    void codexBinChanged();
    void codexModelChanged();
    void codexEffortChanged();
    void openAIEndpointChanged();
    void openAIModelChanged();
    void localModelChanged();
    void askChanged();

    void processingDepthChanged();
    void watchStartRequirementChanged();
    void shouldOfferSetupGuideChanged();
    void recordingsThenActionChanged();
    void recordingsRetentionPolicyChanged();
    void summaryRemoteVerdictChanged();
    void askAnswersRemoteVerdictChanged();
    void askIndexingRemoteVerdictChanged();

private:
    struct Derived {
        ProcessingDepth processingDepth = ProcessingDepth::protocolFull;
        RecordingStartRequirement watchStartRequirement = RecordingStartRequirement::needsBoth;
        bool shouldOfferSetupGuide = true;
        RecordingsThenAction recordingsThenAction = RecordingsThenAction::deleteAudio;
        RetentionPolicy recordingsRetentionPolicy;
        RemoteProcessingGate::Verdict summaryRemoteVerdict = RemoteProcessingGate::Verdict::allowed;
        RemoteProcessingGate::Verdict askAnswersRemoteVerdict = RemoteProcessingGate::Verdict::allowed;
        RemoteProcessingGate::Verdict askIndexingRemoteVerdict = RemoteProcessingGate::Verdict::allowed;
    };

    void load();
    Derived computeDerived() const;
    void refreshDerived();
    SettingsWriteResult commit(std::string_view property);

    // Stores `value`, lets `store` put it into the file, commits, and notifies through
    // `changed` when the value differs from the one before.
    template <class T, class Store>
    SettingsWriteResult assign(T& member, T value, void (AppSettings::*changed)(), std::string_view property, Store store);

    SettingsFile m_defaults;
    std::string m_keychainService;
    std::filesystem::path m_storeDir;
    std::optional<SettingsFileError> m_startupWriteError;

    QStringList m_ignoredBundleIDs;
    IgnoredAppNames m_ignoredAppNames;
    RecordingResponsibilityAcknowledgement m_recordingResponsibility;
    CallDetectionAcknowledgement m_callDetectionAcknowledgement;
    RemoteProcessingConsent m_remoteProcessingConsent;
    double m_endGrace = 15;
    MicrophoneSelection m_microphoneSelection;
    int m_audioRetentionDays = 7;
    QString m_recordingsThenActionRaw = QStringLiteral("delete");
    QString m_recordingsKeepModeRaw = QStringLiteral("byAge");
    int m_recordingsKeepCount = 20;
    OptionalText m_offloadActiveDestinationID;
    bool m_recordOnly = false;
    OptionalText m_lastLaunchedAppVersion;
    bool m_updateAutomaticChecks = true;
    std::optional<jsonenc::Timestamp> m_updateLastCheckedAt;
    OptionalText m_hiddenUpdateVersion;
    bool m_menuBarIconAnimationEnabled = true;
    bool m_perChannelIndicatorEnabled = true;
    double m_asymmetricSilenceWarningSeconds = 90;
    QString m_micName = QStringLiteral("Me");
    bool m_diarizeMicTrack = false;
    bool m_speakerRecognitionEnabled = false;
    SpeakerRecognitionConsent m_speakerRecognitionConsent;
    AssistantAccessConsent m_assistantAccessConsent;
    bool m_assistantWriteAccessEnabled = false;
    QString m_settingsSelectedTab = QStringLiteral("general");
    QString m_mainSelectedSection = QStringLiteral("home");
    QString m_activeWorkspaceID = QStringLiteral("personal");
    HomeTipsState m_homeTips;
    SetupGuideState m_setupGuide;
    QString m_parakeetLanguage;
    bool m_diarize = true;
    bool m_vadEnabled = false;
    float m_vadThreshold = 0.5F;
    BatteryRule m_batteryRule = BatteryRule::waitIfLow;
    DiarizerMode m_diarizerMode = DiarizerMode::offline;
    int m_numSpeakers = 0;
    double m_clusterThreshold = 0.65;
    double m_warmStartFa = 0.07;
    double m_warmStartFb = 0.8;
    double m_minSegmentDurationSeconds = 1.0;
    bool m_excludeOverlap = true;
    ProtocolProvider m_protocolProvider = ProtocolProvider::builtIn;
    ProtocolProvider m_lastGeneratingProvider = ProtocolProvider::builtIn;
    QString m_protocolLanguage = QStringLiteral("English");
    QString m_claudeBin = QStringLiteral("claude");
    QString m_claudeModel = QStringLiteral("sonnet");
    QString m_claudeEffort;
    QString m_codexBin = QStringLiteral("codex");
    QString m_codexModel;
    QString m_codexEffort;
    QString m_openAIEndpoint = QString::fromUtf8(defaultLocalEndpoint.data(), qsizetype(defaultLocalEndpoint.size()));
    QString m_openAIModel = QStringLiteral("llama3.1");
    QString m_localModel = QStringLiteral("gemma4:e2b-it-qat");
    AskSettingsState m_ask;

    Derived m_derived;
};
