#include "Settings/Store/AppSettings.h"

#include "SettingsTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

json tagged(std::string_view type, json value)
{
    return SettingsFolder::tagged(type, std::move(value));
}

// One persisted setting of simple kind: its property, key, kind tag and default, a value
// to store, and a stored value of another kind that must read as the default.
struct KeyCase {
    const char* property;
    const char* key;
    const char* tag;
    QVariant defaultValue;
    json stored;
    QVariant storedReads;
    json otherKind;
};

std::vector<KeyCase> keyTable()
{
    const auto list = [](std::initializer_list<QString> items) { return QVariant::fromValue(QStringList(items)); };
    const auto optional = [](std::optional<QString> v) { return QVariant::fromValue(OptionalText(std::move(v))); };
    return {
        {"ignoredBundleIDs", "ignoredBundleIDs", "strings", list({}), json{"a.b", "c.d"}, list({"a.b", "c.d"}),
         tagged("string", "a.b")},
        {"endGrace", "endGrace", "double", 15.0, 42.5, 42.5, tagged("string", "42.5")},
        {"audioRetentionDays", "audioRetentionDays", "int", 7, 30, 30, tagged("double", 30.0)},
        {"recordingsThenActionRaw", "recordingsThenAction", "string", QStringLiteral("delete"), "move",
         QStringLiteral("move"), tagged("bool", true)},
        {"recordingsKeepModeRaw", "recordingsKeepMode", "string", QStringLiteral("byAge"), "byCount",
         QStringLiteral("byCount"), tagged("int", 1)},
        {"recordingsKeepCount", "recordingsKeepCount", "int", 20, 5, 5, tagged("string", "5")},
        {"offloadActiveDestinationID", "offloadActiveDestinationID", "string", optional(std::nullopt), "dest-1",
         optional(QStringLiteral("dest-1")), tagged("bool", true)},
        {"recordOnly", "recordOnly", "bool", false, true, true, tagged("int", 1)},
        {"lastLaunchedAppVersion", "lastLaunchedAppVersion", "string", optional(std::nullopt), "1.2.3",
         optional(QStringLiteral("1.2.3")), tagged("double", 1.2)},
        {"menuBarIconAnimationEnabled", "menuBarIconAnimationEnabled", "bool", true, false, false, tagged("string", "no")},
        {"perChannelIndicatorEnabled", "perChannelIndicatorEnabled", "bool", true, false, false, tagged("int", 0)},
        {"asymmetricSilenceWarningSeconds", "asymmetricSilenceWarningSeconds", "double", 90.0, 120.0, 120.0,
         tagged("bool", true)},
        {"micName", "micName", "string", QStringLiteral("Me"), "Ann", QStringLiteral("Ann"), tagged("int", 3)},
        {"diarizeMicTrack", "diarizeMicTrack", "bool", false, true, true, tagged("string", "true")},
        {"speakerRecognitionEnabled", "speakerRecognitionEnabled", "bool", false, true, true, tagged("int", 1)},
        {"assistantWriteAccessEnabled", "assistantWriteAccessEnabled", "bool", false, true, true, tagged("int", 1)},
        {"settingsSelectedTab", "settingsSelectedTab", "string", QStringLiteral("general"), "audio",
         QStringLiteral("audio"), tagged("int", 2)},
        {"mainSelectedSection", "mainSelectedSection", "string", QStringLiteral("home"), "people",
         QStringLiteral("people"), tagged("strings", {"people"})},
        {"activeWorkspaceID", "activeWorkspaceID", "string", QStringLiteral("personal"), "work",
         QStringLiteral("work"), tagged("int", 7)},
        {"parakeetLanguage", "parakeetLanguage", "string", QString(), "de", QStringLiteral("de"), tagged("int", 7)},
        {"diarize", "diarize", "bool", true, false, false, tagged("string", "false")},
        {"vadEnabled", "vadEnabled", "bool", false, true, true, tagged("int", 1)},
        {"vadThreshold", "vadThreshold", "float", 0.5F, 0.25, 0.25F, tagged("string", "0.25")},
        {"batteryRule", "batteryRule", "string", QVariant::fromValue(BatteryRule::waitIfLow), "waitForPower",
         QVariant::fromValue(BatteryRule::waitForPower), tagged("int", 2)},
        {"numSpeakers", "numSpeakers", "int", 0, 3, 3, tagged("double", 3.0)},
        {"clusterThreshold", "diarizerClusterThreshold", "double", 0.65, 2.5, 2.5, tagged("string", "2.5")},
        {"warmStartFa", "diarizerWarmStartFa", "double", 0.07, 0.1, 0.1, tagged("bool", false)},
        {"warmStartFb", "diarizerWarmStartFb", "double", 0.8, 0.9, 0.9, tagged("bool", false)},
        {"minSegmentDurationSeconds", "diarizerMinSegmentDuration", "double", 1.0, 2.0, 2.0, tagged("string", "2")},
        {"excludeOverlap", "diarizerExcludeOverlap", "bool", true, false, false, tagged("int", 0)},
        {"protocolProvider", "protocolProvider", "string", QVariant::fromValue(ProtocolProvider::builtIn), "codex",
         QVariant::fromValue(ProtocolProvider::codex), tagged("int", 1)},
        {"lastGeneratingProvider", "lastGeneratingProvider", "string", QVariant::fromValue(ProtocolProvider::builtIn),
         "claudeCLI", QVariant::fromValue(ProtocolProvider::claudeCLI), tagged("int", 1)},
        {"protocolLanguage", "protocolLanguage", "string", QStringLiteral("English"), "German", QStringLiteral("German"),
         tagged("int", 1)},
        {"claudeBin", "claudeBin", "string", QStringLiteral("claude"), "/opt/claude", QStringLiteral("/opt/claude"),
         tagged("int", 1)},
        {"claudeModel", "claudeModel", "string", QStringLiteral("sonnet"), "opus", QStringLiteral("opus"),
         tagged("int", 1)},
        {"claudeEffort", "claudeEffort", "string", QString(), "high", QStringLiteral("high"), tagged("int", 1)},
        {"codexBin", "codexBin", "string", QStringLiteral("codex"), "/opt/codex", QStringLiteral("/opt/codex"),
         tagged("int", 1)},
        {"codexModel", "codexModel", "string", QString(), "gpt-5", QStringLiteral("gpt-5"), tagged("int", 1)},
        {"codexEffort", "codexEffort", "string", QString(), "low", QStringLiteral("low"), tagged("int", 1)},
        {"openAIEndpoint", "openAIEndpoint", "string", QStringLiteral("http://localhost:11434/v1"),
         "https://api.example.com/v1", QStringLiteral("https://api.example.com/v1"), tagged("int", 1)},
        {"openAIModel", "openAIModel", "string", QStringLiteral("llama3.1"), "gpt-4o", QStringLiteral("gpt-4o"),
         tagged("int", 1)},
        {"localModel", "ollamaModel", "string", QStringLiteral("gemma4:e2b-it-qat"), "qwen3:4b",
         QStringLiteral("qwen3:4b"), tagged("int", 1)},
        {"microphoneSelection", "microphoneSelection", "string",
         QVariant::fromValue(MicrophoneSelection::systemDefault()), "device:usb-1",
         QVariant::fromValue(MicrophoneSelection::device("usb-1")), tagged("int", 1)},
    };
}

class AppSettingsTest : public ::testing::Test {
protected:
    SettingsFolder m_folder;
};

TEST_F(AppSettingsTest, AnEmptyDomainHoldsEveryDefaultAndGainsExactlyTheTwoStartUpKeys)
{
    const auto settings = m_folder.openSettings();
    for (const KeyCase& c : keyTable()) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(settings->property(c.property), c.defaultValue);
    }
    EXPECT_EQ(settings->diarizerMode(), DiarizerMode::offline);
    EXPECT_EQ(settings->ask(), AskSettingsState{});
    EXPECT_EQ(settings->ask().chatEndpoint, "http://localhost:11434/v1");
    EXPECT_EQ(settings->homeTips(), HomeTipsState{});
    EXPECT_TRUE(settings->homeTips().isEnabled);
    EXPECT_EQ(settings->recordingResponsibility().acknowledgedTextVersion, 0);
    EXPECT_EQ(settings->remoteProcessingConsent(), RemoteProcessingConsent{});
    EXPECT_FALSE(settings->startupProblem());
    EXPECT_EQ(settings->keychainService(), "com.tallyhollow");
    EXPECT_EQ(settings->storeDir(), m_folder.root() / "data");

    EXPECT_EQ(m_folder.values(), json({{"diarizerMode", tagged("string", "offline")},
                                       {"microphoneSelection", tagged("string", "systemDefault")}}));
}

TEST_F(AppSettingsTest, EveryKeyReadsItsValueTakesOtherKindsAsTheDefaultAndRoundTrips)
{
    const auto table = keyTable();
    json stored = json::object();
    json otherKinds = json::object();
    for (const KeyCase& c : table) {
        stored[c.key] = tagged(c.tag, c.stored);
        otherKinds[c.key] = c.otherKind;
    }

    m_folder.writeValues(stored);
    {
        const auto settings = m_folder.openSettings();
        for (const KeyCase& c : table) {
            SCOPED_TRACE(c.property);
            EXPECT_EQ(settings->property(c.property), c.storedReads);
        }
    }

    m_folder.writeValues(otherKinds);
    {
        const auto settings = m_folder.openSettings();
        for (const KeyCase& c : table) {
            SCOPED_TRACE(c.property);
            EXPECT_EQ(settings->property(c.property), c.defaultValue) << "a value of another kind reads as the default";
        }
    }

    // Assigning writes the key in its kind, and the next start reads it back.
    std::filesystem::remove(m_folder.file());
    {
        const auto settings = m_folder.openSettings();
        for (const KeyCase& c : table) {
            SCOPED_TRACE(c.property);
            ASSERT_TRUE(settings->setProperty(c.property, c.storedReads));
            EXPECT_EQ(m_folder.values().at(c.key), tagged(c.tag, c.stored));
        }
    }
    const auto reopened = m_folder.openSettings();
    for (const KeyCase& c : table) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(reopened->property(c.property), c.storedReads);
    }
}

TEST_F(AppSettingsTest, RecordsRoundTripFieldByFieldThroughTheirOwnKeys)
{
    const RecordingResponsibilityAcknowledgement responsibility{1, testTime(1'700'000'000'123), "2.0"};
    const CallDetectionAcknowledgement callDetection{1, testTime(1'700'000'001'000), std::nullopt};
    const SpeakerRecognitionConsent speakers{4, testTime(1'700'000'002'000), "2.0", testTime(1'700'000'003'000)};
    const AssistantAccessConsent assistants{5, testTime(1'700'000'004'000), "2.1", std::nullopt};
    const HomeTipsState tips{false, {"searchPalette", "people"}, true, false, true};
    const SetupGuideState guide{testTime(1'700'000'005'000), "2.1"};
    AskSettingsState ask;
    ask.chatProvider = AskProvider::openAICompatible;
    ask.chatEndpoint = "https://llm.example.com/v1";
    ask.chatModelName = "gpt-4o";
    ask.embeddingModel = "nomic";
    {
        const auto settings = m_folder.openSettings();
        ASSERT_TRUE(settings->setRecordingResponsibility(responsibility));
        ASSERT_TRUE(settings->setCallDetectionAcknowledgement(callDetection));
        ASSERT_TRUE(settings->setSpeakerRecognitionConsent(speakers));
        ASSERT_TRUE(settings->setAssistantAccessConsent(assistants));
        ASSERT_TRUE(settings->setHomeTips(tips));
        ASSERT_TRUE(settings->setSetupGuide(guide));
        ASSERT_TRUE(settings->setAsk(ask));
    }
    const json values = m_folder.values();
    EXPECT_EQ(values.at("recordingResponsibilityAcknowledgedTextVersion"), tagged("int", 1));
    EXPECT_EQ(values.at("recordingResponsibilityAcknowledgedAt"), tagged("date", "2023-11-14T22:13:20.123Z"));
    EXPECT_FALSE(values.contains("callDetectionAcknowledgedAppVersion")) << "an absent optional removes its key";
    EXPECT_EQ(values.at("speakerRecognitionRevokedAt"), tagged("date", "2023-11-14T22:13:23.000Z"));
    EXPECT_EQ(values.at("skippedHomeTips"), tagged("strings", {"searchPalette", "people"}));
    EXPECT_EQ(values.at("askChatProvider"), tagged("string", "openai_compatible"));
    EXPECT_EQ(values.at("askEmbeddingProvider"), tagged("string", "local_ollama"));

    const auto reopened = m_folder.openSettings();
    EXPECT_EQ(reopened->recordingResponsibility(), responsibility);
    EXPECT_EQ(reopened->callDetectionAcknowledgement(), callDetection);
    EXPECT_EQ(reopened->speakerRecognitionConsent(), speakers);
    EXPECT_EQ(reopened->assistantAccessConsent(), assistants);
    EXPECT_EQ(reopened->homeTips(), tips);
    EXPECT_EQ(reopened->setupGuide(), guide);
    EXPECT_EQ(reopened->ask(), ask);
}

TEST_F(AppSettingsTest, RecordFieldsOfAnotherKindFallBackOneByOne)
{
    m_folder.writeValues({
        {"assistantAccessAcknowledgedTextVersion", tagged("string", "5")},
        {"assistantAccessAcknowledgedAt", tagged("string", "yesterday")},
        {"assistantAccessAcknowledgedAppVersion", tagged("string", "2.0")},
        {"callDetectionAcknowledgedTextVersion", tagged("string", "1")},
        {"callDetectionAcknowledgedAppVersion", tagged("int", 3)},
        {"recordingResponsibilityAcknowledgedAppVersion", tagged("double", 2.5)},
        {"homeTipsEnabled", tagged("int", 0)},
        {"usedSearchPalette", tagged("bool", true)},
        {"askChatProvider", tagged("string", "openAICompatible")},  // the summary provider's spelling
        {"askChatModel", tagged("int", 3)},
        {"askEmbeddingProvider", tagged("string", "openai_compatible")},
    });
    const auto settings = m_folder.openSettings();
    EXPECT_EQ(settings->assistantAccessConsent(), (AssistantAccessConsent{0, std::nullopt, "2.0", std::nullopt}));
    // A number where the application version belongs reads as its text; a text version as 0.
    EXPECT_EQ(settings->callDetectionAcknowledgement(), (CallDetectionAcknowledgement{0, std::nullopt, "3"}));
    EXPECT_EQ(settings->recordingResponsibility().acknowledgedAppVersion, "2.5");
    EXPECT_FALSE(settings->assistantAccessConsent().isActive());
    EXPECT_TRUE(settings->homeTips().isEnabled);
    EXPECT_TRUE(settings->homeTips().usedSearchPalette);
    EXPECT_EQ(settings->ask().chatProvider, AskProvider::builtIn);
    EXPECT_EQ(settings->ask().chatModel, "gemma4:e2b-it-qat");
    EXPECT_EQ(settings->ask().embeddingProvider, AskProvider::openAICompatible);
}

TEST_F(AppSettingsTest, ClampsApplyInMemoryAtStartAndOnDiskAtAssignment)
{
    const struct {
        const char* property;
        const char* key;
        const char* tag;
        json stored;
        QVariant readsAtStart;
        QVariant assigned;
        QVariant keptAfterAssignment;
        json writtenAfterAssignment;
    } cases[] = {
        {"endGrace", "endGrace", "double", 0.2, 0.2, 0.2, 1.0, 1.0},
        {"endGrace", "endGrace", "double", 7200.0, 7200.0, 7200.0, 7200.0, 7200.0},
        {"asymmetricSilenceWarningSeconds", "asymmetricSilenceWarningSeconds", "double", 5.0, 30.0, 1000.0, 300.0, 300.0},
        {"asymmetricSilenceWarningSeconds", "asymmetricSilenceWarningSeconds", "double", 1000.0, 300.0, 1.0, 30.0, 30.0},
        {"audioRetentionDays", "audioRetentionDays", "int", 0, 1, 0, 1, 1},
        {"audioRetentionDays", "audioRetentionDays", "int", 365, 90, 365, 90, 90},
        {"audioRetentionDays", "audioRetentionDays", "int", -4000000000LL, 1, 91, 90, 90},
        {"numSpeakers", "numSpeakers", "int", -3, -3, -3, 0, 0},
        {"numSpeakers", "numSpeakers", "int", 1, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " stored " + c.stored.dump());
        m_folder.writeValues({{c.key, tagged(c.tag, c.stored)}});
        const auto settings = m_folder.openSettings();
        EXPECT_EQ(settings->property(c.property), c.readsAtStart);
        EXPECT_EQ(m_folder.values().at(c.key), tagged(c.tag, c.stored)) << "start-up clamps are not written back";

        ASSERT_TRUE(settings->setProperty(c.property, c.assigned));
        EXPECT_EQ(settings->property(c.property), c.keptAfterAssignment);
        EXPECT_EQ(m_folder.values().at(c.key), tagged(c.tag, c.writtenAfterAssignment));
    }
}

TEST_F(AppSettingsTest, TheDiarizerIsAlwaysOffline)
{
    const struct {
        const char* name;
        std::optional<json> stored;
        bool rewritten;
    } cases[] = {
        {"sortformer", tagged("string", "sortformer"), true},
        {"unknown text", tagged("string", "fast"), true},
        {"another kind", tagged("int", 1), true},
        {"no key", std::nullopt, true},
        {"offline", tagged("string", "offline"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json values = {{"microphoneSelection", tagged("string", "none")}};
        if (c.stored) {
            values["diarizerMode"] = *c.stored;
        }
        m_folder.writeValues(values);
        const std::string before = m_folder.readRaw();
        const auto settings = m_folder.openSettings();
        EXPECT_EQ(settings->diarizerMode(), DiarizerMode::offline);
        EXPECT_EQ(m_folder.values().at("diarizerMode"), tagged("string", "offline"));
        EXPECT_EQ(m_folder.readRaw() != before, c.rewritten) << "start-up writes only when something changed";

        QSignalSpy changed(settings.get(), &AppSettings::diarizerModeChanged);
        ASSERT_TRUE(settings->setDiarizerMode(DiarizerMode::sortformer));
        EXPECT_EQ(settings->diarizerMode(), DiarizerMode::offline);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(m_folder.values().at("diarizerMode"), tagged("string", "offline"));
    }
}

TEST_F(AppSettingsTest, TheMicrophoneMigratesFromTheOlderKeysOnce)
{
    const struct {
        const char* name;
        json stored;
        MicrophoneSelection expected;
        std::string written;
    } cases[] = {
        {"nothing stored", json::object(), MicrophoneSelection::systemDefault(), "systemDefault"},
        {"no microphone and a device",
         {{"noMic", tagged("bool", true)}, {"micDeviceUID", tagged("string", "uid-1")}},
         MicrophoneSelection::none(),
         "none"},
        {"a device", {{"micDeviceUID", tagged("string", "uid-1")}}, MicrophoneSelection::device("uid-1"), "device:uid-1"},
        {"an empty device", {{"noMic", tagged("bool", false)}, {"micDeviceUID", tagged("string", "")}},
         MicrophoneSelection::systemDefault(), "systemDefault"},
        {"the new key wins",
         {{"microphoneSelection", tagged("string", "device:a:b")},
          {"noMic", tagged("bool", true)},
          {"micDeviceUID", tagged("string", "uid-1")}},
         MicrophoneSelection::device("a:b"),
         "device:a:b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_folder.writeValues(c.stored);
        const auto settings = m_folder.openSettings();
        EXPECT_EQ(settings->microphoneSelection(), c.expected);
        const json values = m_folder.values();
        EXPECT_EQ(values.at("microphoneSelection"), tagged("string", c.written));
        EXPECT_FALSE(values.contains("noMic"));
        EXPECT_FALSE(values.contains("micDeviceUID"));
    }
}

TEST_F(AppSettingsTest, StartUpRepairsLanguagesAndRemovesRetiredKeys)
{
    const struct {
        const char* name;
        const char* key;
        std::optional<json> stored;
        QVariant reads;
        std::optional<json> keyAfterStart;
    } cases[] = {
        {"unsupported code", "parakeetLanguage", tagged("string", "xx"), QString(), tagged("string", "")},
        {"code in capitals", "parakeetLanguage", tagged("string", "DE"), QString(), tagged("string", "")},
        {"supported code", "parakeetLanguage", tagged("string", "de"), QStringLiteral("de"), tagged("string", "de")},
        {"empty code", "parakeetLanguage", tagged("string", ""), QString(), tagged("string", "")},
        {"no code", "parakeetLanguage", std::nullopt, QString(), std::nullopt},
        {"name in small letters", "protocolLanguage", tagged("string", "german"), QStringLiteral("English"),
         tagged("string", "English")},
        {"a code for a name", "protocolLanguage", tagged("string", "de"), QStringLiteral("English"),
         tagged("string", "English")},
        {"supported name", "protocolLanguage", tagged("string", "German"), QStringLiteral("German"),
         tagged("string", "German")},
        {"no name", "protocolLanguage", std::nullopt, QStringLiteral("English"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json values = {{"transcriptionEngine", tagged("string", "whisper")},
                       {"whisperKitModel", tagged("string", "base")},
                       {"whisperLanguage", tagged("string", "en")}};
        if (c.stored) {
            values[c.key] = *c.stored;
        }
        m_folder.writeValues(values);
        const auto settings = m_folder.openSettings();
        EXPECT_EQ(settings->property(c.key), c.reads);  // both keep their property's name
        const json after = m_folder.values();
        EXPECT_EQ(after.contains(c.key), c.keyAfterStart.has_value());
        if (c.keyAfterStart) {
            EXPECT_EQ(after.at(c.key), *c.keyAfterStart);
        }
        for (const char* retired : {"transcriptionEngine", "whisperKitModel", "whisperLanguage"}) {
            EXPECT_FALSE(after.contains(retired)) << retired;
        }
    }
    // Assignments are not checked; the next start repairs them.
    {
        const auto settings = m_folder.openSettings();
        ASSERT_TRUE(settings->setParakeetLanguage(QStringLiteral("klingon")));
        EXPECT_EQ(settings->parakeetLanguage(), QStringLiteral("klingon"));
    }
    EXPECT_EQ(m_folder.openSettings()->parakeetLanguage(), QString());
}

TEST_F(AppSettingsTest, ProvidersAndTheBatteryRuleRepairOnlyInMemory)
{
    m_folder.writeValues({
        {"protocolProvider", tagged("string", "none")},
        {"lastGeneratingProvider", tagged("string", "none")},
        {"batteryRule", tagged("string", "whenever")},
        {"diarizerMode", tagged("string", "offline")},
        {"microphoneSelection", tagged("string", "none")},
    });
    const std::string before = m_folder.readRaw();
    {
        const auto settings = m_folder.openSettings();
        EXPECT_EQ(settings->protocolProvider(), ProtocolProvider::none);
        EXPECT_EQ(settings->lastGeneratingProvider(), ProtocolProvider::builtIn);
        EXPECT_EQ(settings->batteryRule(), BatteryRule::waitIfLow);
    }
    EXPECT_EQ(m_folder.readRaw(), before) << "none of these repairs is written back";
    EXPECT_EQ(m_folder.values().at("lastGeneratingProvider"), tagged("string", "none"));

    const struct {
        const char* stored;
        ProtocolProvider reads;
    } providers[] = {{"local_ollama", ProtocolProvider::builtIn},
                     {"openAICompatible", ProtocolProvider::openAICompatible},
                     {"builtIn", ProtocolProvider::builtIn},
                     {"CODEX", ProtocolProvider::builtIn}};
    for (const auto& p : providers) {
        SCOPED_TRACE(p.stored);
        m_folder.writeValues({{"protocolProvider", tagged("string", p.stored)}});
        EXPECT_EQ(m_folder.openSettings()->protocolProvider(), p.reads);
    }
    // Assigning stores the case given, "none" included.
    const auto settings = m_folder.openSettings();
    ASSERT_TRUE(settings->setLastGeneratingProvider(ProtocolProvider::none));
    EXPECT_EQ(m_folder.values().at("lastGeneratingProvider"), tagged("string", "none"));
    ASSERT_TRUE(settings->setProtocolProvider(ProtocolProvider::builtIn));
    EXPECT_EQ(m_folder.values().at("protocolProvider"), tagged("string", "local_ollama"));
}

TEST_F(AppSettingsTest, TheIgnoreListStaysNormalized)
{
    m_folder.writeValues({
        {"ignoredBundleIDs", tagged("strings", {" b ", "A", "a", "", "c\n"})},
        {"ignoredAppNames",
         tagged("stringMap", {{"a", "App A"}, {"B", "capital key"}, {"c", ""}, {"gone.app", "Gone"}})},
    });
    const auto settings = m_folder.openSettings();
    EXPECT_EQ(settings->ignoredBundleIDs(), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(m_folder.values().at("ignoredBundleIDs"), tagged("strings", {"A", "b", "c"}));
    EXPECT_EQ(settings->ignoredAppNames(), (IgnoredAppNames{{"a", "App A"}}));
    EXPECT_EQ(m_folder.values().at("ignoredAppNames").at("value").size(), 4u) << "the filtered names are not written back";

    QSignalSpy ids(settings.get(), &AppSettings::ignoredBundleIDsChanged);
    QSignalSpy names(settings.get(), &AppSettings::ignoredAppNamesChanged);

    // Already listed in another spelling: the list stays, only the name is stored.
    ASSERT_TRUE(settings->ignore(QStringLiteral("  B \t"), QStringLiteral("Example")));
    EXPECT_EQ(settings->ignoredBundleIDs(), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(settings->ignoredAppNames().value("b"), QStringLiteral("Example"));
    EXPECT_EQ(ids.count(), 0);
    EXPECT_EQ(names.count(), 1);

    // A name that only repeats the identifier is not stored.
    ASSERT_TRUE(settings->ignore(QStringLiteral("com.example.app"), QStringLiteral("COM.EXAMPLE.APP")));
    EXPECT_EQ(settings->ignoredBundleIDs(), (QStringList{"A", "b", "c", "com.example.app"}));
    EXPECT_FALSE(settings->ignoredAppNames().contains("com.example.app"));
    EXPECT_EQ(ids.count(), 1);

    // A blank identifier changes nothing and writes nothing.
    const std::string before = m_folder.reformat();
    ASSERT_TRUE(settings->ignore(QStringLiteral("   "), QStringLiteral("Name")));
    EXPECT_EQ(m_folder.readRaw(), before);

    ASSERT_TRUE(settings->removeIgnoredBundleID(QStringLiteral(" B ")));
    EXPECT_EQ(settings->ignoredBundleIDs(), (QStringList{"A", "c", "com.example.app"}));
    EXPECT_FALSE(settings->ignoredAppNames().contains("b"));
    EXPECT_EQ(m_folder.values().at("ignoredBundleIDs"), tagged("strings", {"A", "c", "com.example.app"}));
    EXPECT_EQ(m_folder.values().at("ignoredAppNames"), tagged("stringMap", {{"a", "App A"}}));

    // Removing what is not listed still writes both keys.
    const std::string beforeRemoval = m_folder.reformat();
    ASSERT_TRUE(settings->removeIgnoredBundleID(QStringLiteral("not.listed")));
    EXPECT_NE(m_folder.readRaw(), beforeRemoval);

    ASSERT_TRUE(settings->setIgnoredBundleIDs({"z", "Y", " y"}));
    EXPECT_EQ(settings->ignoredBundleIDs(), (QStringList{"Y", "z"}));
}

TEST_F(AppSettingsTest, ObserversHearOnceOfEachRealChangeWhileEveryAssignmentWrites)
{
    const auto settings = m_folder.openSettings();
    QSignalSpy micName(settings.get(), &AppSettings::micNameChanged);
    QSignalSpy diarize(settings.get(), &AppSettings::diarizeChanged);
    QSignalSpy silence(settings.get(), &AppSettings::asymmetricSilenceWarningSecondsChanged);

    std::string mark = m_folder.reformat();
    const auto wrote = [&] {
        const bool changed = m_folder.readRaw() != mark;
        mark = m_folder.reformat();
        return changed;
    };

    ASSERT_TRUE(settings->setMicName(QStringLiteral("Me")));
    EXPECT_EQ(micName.count(), 0) << "same value: nobody is told";
    EXPECT_TRUE(wrote()) << "same value: still written";
    ASSERT_TRUE(settings->setMicName(QStringLiteral("Ann")));
    EXPECT_EQ(micName.count(), 1);
    EXPECT_TRUE(wrote());
    EXPECT_EQ(diarize.count(), 0) << "only the assigned property's observers";

    ASSERT_TRUE(settings->setAsymmetricSilenceWarningSeconds(1000));
    EXPECT_EQ(silence.count(), 1) << "told once, of the clamped value";
    EXPECT_EQ(settings->asymmetricSilenceWarningSeconds(), 300);
    ASSERT_TRUE(settings->setAsymmetricSilenceWarningSeconds(500));
    EXPECT_EQ(silence.count(), 1) << "clamped to what it already was";
    EXPECT_TRUE(wrote());

    ASSERT_TRUE(settings->setOffloadActiveDestinationID(QStringLiteral("dest")));
    ASSERT_TRUE(settings->setOffloadActiveDestinationID(std::nullopt));
    EXPECT_FALSE(m_folder.values().contains("offloadActiveDestinationID"));
    EXPECT_EQ(m_folder.openSettings()->offloadActiveDestinationID(), std::nullopt);
}

TEST_F(AppSettingsTest, AFailedWriteReachesTheCallerAndTheNextAssignmentRetries)
{
    const auto settings = m_folder.openSettings();
    QSignalSpy failures(settings.get(), &AppSettings::settingsWriteFailed);
    QSignalSpy changed(settings.get(), &AppSettings::assistantAccessConsentChanged);
    std::filesystem::remove(m_folder.file());
    std::filesystem::create_directory(m_folder.file());

    const auto revoked = settings->revokeAssistantAccess(testTime(1000));
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().kind, SettingsFileError::Kind::writeFailed);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).toString(), QStringLiteral("assistantAccessConsent"));
    EXPECT_FALSE(failures.at(0).at(1).toString().isEmpty());
    EXPECT_EQ(settings->assistantAccessConsent().revokedAt, testTime(1000)) << "memory keeps what was assigned";
    EXPECT_EQ(changed.count(), 1);

    std::filesystem::remove(m_folder.file());
    ASSERT_TRUE(settings->revokeAssistantAccess(testTime(1000)));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_folder.openSettings()->assistantAccessConsent().revokedAt, testTime(1000));
}

TEST_F(AppSettingsTest, ADamagedFileGivesDefaultsIsKeptAsideAndIsReported)
{
    m_folder.writeRaw(R"({"format":"com.tallyhollow.settings","version":1,"values":{"micName":{"type":"str)");
    const auto settings = m_folder.openSettings();
    EXPECT_EQ(settings->micName(), QStringLiteral("Me"));
    ASSERT_TRUE(settings->startupProblem());
    EXPECT_EQ(settings->startupProblem()->kind, SettingsFileError::Kind::corrupt);
    ASSERT_TRUE(settings->setAsideSettingsFile());
    EXPECT_TRUE(std::filesystem::exists(*settings->setAsideSettingsFile()));
    EXPECT_TRUE(settings->setAsideSettingsFile()->filename().string().starts_with("settings.json.corrupt-"));
    EXPECT_EQ(m_folder.values().size(), 2u) << "a fresh file with the start-up keys";
}

TEST_F(AppSettingsTest, ConsentsCarryTheirTextVersions)
{
    const auto settings = m_folder.openSettings();
    QSignalSpy assistant(settings.get(), &AppSettings::assistantAccessConsentChanged);

    // Revoking what was never granted: version 0 with a revocation, still inactive.
    ASSERT_TRUE(settings->revokeAssistantAccess(testTime(500)));
    EXPECT_EQ(settings->assistantAccessConsent(), (AssistantAccessConsent{0, std::nullopt, std::nullopt, testTime(500)}));
    EXPECT_FALSE(settings->assistantAccessConsent().isActive());

    ASSERT_TRUE(settings->grantAssistantAccess(testTime(1000), QStringLiteral("2.0")));
    const std::string afterFirstGrant = m_folder.reformat();
    ASSERT_TRUE(settings->grantAssistantAccess(testTime(1000), QStringLiteral("2.0")));
    EXPECT_EQ(assistant.count(), 2) << "the repeated grant is equal and tells nobody";
    EXPECT_NE(m_folder.readRaw(), afterFirstGrant) << "but writes the record again";
    EXPECT_EQ(settings->assistantAccessConsent(), (AssistantAccessConsent{5, testTime(1000), "2.0", std::nullopt}));
    EXPECT_TRUE(settings->assistantAccessConsent().isActive()) << "a grant clears the earlier revocation";

    ASSERT_TRUE(settings->revokeAssistantAccess(testTime(2000)));
    EXPECT_EQ(settings->assistantAccessConsent(), (AssistantAccessConsent{5, testTime(1000), "2.0", testTime(2000)}));

    ASSERT_TRUE(settings->grantSpeakerRecognition(testTime(3000), QStringLiteral("2.0")));
    EXPECT_EQ(settings->speakerRecognitionConsent().acknowledgedTextVersion, 4);
    EXPECT_TRUE(settings->speakerRecognitionEnabled());
    EXPECT_TRUE(settings->speakerRecognitionInEffect());
    ASSERT_TRUE(settings->revokeSpeakerRecognition(testTime(4000)));
    EXPECT_FALSE(settings->speakerRecognitionEnabled());
    EXPECT_EQ(settings->speakerRecognitionConsent(),
              (SpeakerRecognitionConsent{4, testTime(3000), "2.0", testTime(4000)}));
    EXPECT_FALSE(settings->speakerRecognitionInEffect());

    ASSERT_TRUE(settings->grantRecordingResponsibility(testTime(5000), QStringLiteral("2.1")));
    EXPECT_EQ(settings->recordingResponsibility(), (RecordingResponsibilityAcknowledgement{1, testTime(5000), "2.1"}));
    ASSERT_TRUE(settings->grantCallDetectionAcknowledgement(testTime(6000), QStringLiteral("?")));
    EXPECT_EQ(settings->callDetectionAcknowledgement(), (CallDetectionAcknowledgement{1, testTime(6000), "?"}));

    const auto reopened = m_folder.openSettings();
    EXPECT_EQ(reopened->assistantAccessConsent().acknowledgedTextVersion, 5);
    EXPECT_EQ(reopened->speakerRecognitionConsent().acknowledgedTextVersion, 4);
    EXPECT_EQ(reopened->recordingResponsibility().acknowledgedTextVersion, 1);
    EXPECT_EQ(reopened->callDetectionAcknowledgement().acknowledgedTextVersion, 1);
}

TEST_F(AppSettingsTest, AnOlderSpeakerRecognitionTextLeavesRecognitionOff)
{
    m_folder.writeValues({{"speakerRecognitionEnabled", tagged("bool", true)},
                          {"speakerRecognitionAcknowledgedTextVersion", tagged("int", 3)}});
    const auto settings = m_folder.openSettings();
    EXPECT_TRUE(settings->speakerRecognitionEnabled());
    EXPECT_FALSE(settings->speakerRecognitionInEffect());
}

TEST_F(AppSettingsTest, TheStartRequirementAndTheSetupGuideOfferFollowTheAcknowledgements)
{
    const auto settings = m_folder.openSettings();
    QSignalSpy requirement(settings.get(), &AppSettings::watchStartRequirementChanged);
    QSignalSpy offer(settings.get(), &AppSettings::shouldOfferSetupGuideChanged);
    EXPECT_EQ(settings->watchStartRequirement(), RecordingStartRequirement::needsBoth);
    EXPECT_TRUE(settings->shouldOfferSetupGuide());

    ASSERT_TRUE(settings->grantRecordingResponsibility(testTime(1), QStringLiteral("1.0")));
    EXPECT_EQ(settings->watchStartRequirement(), RecordingStartRequirement::needsCallDetectionAcknowledgement);
    EXPECT_FALSE(settings->shouldOfferSetupGuide()) << "acknowledged elsewhere: no guide";
    ASSERT_TRUE(settings->grantCallDetectionAcknowledgement(testTime(2), QStringLiteral("1.0")));
    EXPECT_EQ(settings->watchStartRequirement(), RecordingStartRequirement::satisfied);
    EXPECT_EQ(requirement.count(), 2);
    EXPECT_EQ(offer.count(), 1);

    SettingsFolder other;
    other.writeValues({{"callDetectionAcknowledgedTextVersion", tagged("int", 1)}});
    const auto onlyCallDetection = other.openSettings();
    EXPECT_EQ(onlyCallDetection->watchStartRequirement(), RecordingStartRequirement::needsRecordingResponsibility);
    ASSERT_TRUE(onlyCallDetection->completeSetupGuide(testTime(3), QStringLiteral("1.0")));
    EXPECT_FALSE(onlyCallDetection->shouldOfferSetupGuide()) << "complete, even without the acknowledgement";
    EXPECT_TRUE(onlyCallDetection->setupGuide().isComplete());
}

TEST_F(AppSettingsTest, UsageMarksWriteOnlyTheFirstTime)
{
    const auto settings = m_folder.openSettings();
    QSignalSpy tips(settings.get(), &AppSettings::homeTipsChanged);
    const struct {
        const char* name;
        SettingsWriteResult (AppSettings::*mark)();
        bool HomeTipsState::*flag;
    } marks[] = {
        {"search palette", &AppSettings::markSearchPaletteUsed, &HomeTipsState::usedSearchPalette},
        {"manual recording", &AppSettings::markManualRecordingUsed, &HomeTipsState::usedManualRecording},
        {"workspace menu", &AppSettings::markWorkspaceMenuUsed, &HomeTipsState::usedWorkspaceMenu},
    };
    int expectedSignals = 0;
    for (const auto& m : marks) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(((*settings).*m.mark)());
        EXPECT_TRUE(settings->homeTips().*m.flag);
        EXPECT_EQ(tips.count(), ++expectedSignals);
        const std::string before = m_folder.reformat();
        ASSERT_TRUE(((*settings).*m.mark)());
        EXPECT_EQ(m_folder.readRaw(), before) << "the second mark leaves the file untouched";
        EXPECT_EQ(tips.count(), expectedSignals);
    }
    EXPECT_EQ(m_folder.values().at("usedWorkspaceMenu"), tagged("bool", true));
}

TEST_F(AppSettingsTest, TheRetentionPolicyReadsFourSettings)
{
    const struct {
        json stored;
        RetentionPolicy expected;
    } cases[] = {
        {json::object(), {7, 7, 90, 7, 7, RecordingsThenAction::deleteAudio, RecordingsKeepMode::byAge, 20}},
        {{{"audioRetentionDays", tagged("int", 0)},
          {"recordingsThenAction", tagged("string", "move")},
          {"recordingsKeepMode", tagged("string", "byCount")},
          {"recordingsKeepCount", tagged("int", -5)}},
         {7, 7, 90, 1, 7, RecordingsThenAction::move, RecordingsKeepMode::byCount, 0}},
        {{{"audioRetentionDays", tagged("int", 365)},
          {"recordingsThenAction", tagged("string", "Move")},
          {"recordingsKeepMode", tagged("string", "ByCount")}},
         {7, 7, 90, 90, 7, RecordingsThenAction::deleteAudio, RecordingsKeepMode::byAge, 20}},
        {{{"audioRetentionDays", tagged("int", 30)}},
         {7, 7, 90, 30, 7, RecordingsThenAction::deleteAudio, RecordingsKeepMode::byAge, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        m_folder.writeValues(c.stored);
        EXPECT_EQ(m_folder.openSettings()->recordingsRetentionPolicy(), c.expected);
    }

    const auto settings = m_folder.openSettings();
    QSignalSpy raw(settings.get(), &AppSettings::recordingsThenActionRawChanged);
    QSignalSpy policy(settings.get(), &AppSettings::recordingsRetentionPolicyChanged);
    ASSERT_TRUE(settings->setRecordingsThenAction(RecordingsThenAction::move));
    EXPECT_EQ(settings->recordingsThenActionRaw(), QStringLiteral("move"));
    ASSERT_TRUE(settings->setRecordingsThenAction(RecordingsThenAction::move));
    EXPECT_EQ(raw.count(), 1);
    EXPECT_EQ(policy.count(), 1);
}

TEST_F(AppSettingsTest, ProcessingDepthReadsAndWritesItsThreeSettings)
{
    const struct {
        const char* name;
        bool recordOnly;
        bool diarize;
        ProtocolProvider provider;
        ProcessingDepth reads;
    } readings[] = {
        {"record-only wins", true, true, ProtocolProvider::codex, ProcessingDepth::recordOnly},
        {"record-only without summaries", true, false, ProtocolProvider::none, ProcessingDepth::recordOnly},
        {"speakers", false, true, ProtocolProvider::none, ProcessingDepth::speakers},
        {"transcript", false, false, ProtocolProvider::none, ProcessingDepth::transcript},
        {"full", false, false, ProtocolProvider::builtIn, ProcessingDepth::protocolFull},
    };
    for (const auto& r : readings) {
        SCOPED_TRACE(r.name);
        const auto settings = m_folder.openSettings();
        ASSERT_TRUE(settings->setRecordOnly(r.recordOnly));
        ASSERT_TRUE(settings->setDiarize(r.diarize));
        ASSERT_TRUE(settings->setProtocolProvider(r.provider));
        EXPECT_EQ(settings->processingDepth(), r.reads);
    }

    const struct {
        const char* name;
        ProtocolProvider remembered;
        ProcessingDepth depth;
        bool recordOnly;
        bool diarize;
        ProtocolProvider provider;
    } writes[] = {
        {"record only keeps the rest", ProtocolProvider::codex, ProcessingDepth::recordOnly, true, true,
         ProtocolProvider::claudeCLI},
        {"transcript", ProtocolProvider::codex, ProcessingDepth::transcript, false, false, ProtocolProvider::none},
        {"speakers", ProtocolProvider::codex, ProcessingDepth::speakers, false, true, ProtocolProvider::none},
        {"full restores the remembered provider", ProtocolProvider::codex, ProcessingDepth::protocolFull, false, true,
         ProtocolProvider::codex},
        {"full without one takes the built-in", ProtocolProvider::none, ProcessingDepth::protocolFull, false, true,
         ProtocolProvider::builtIn},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        std::filesystem::remove(m_folder.file());
        {
            const auto settings = m_folder.openSettings();
            ASSERT_TRUE(settings->setProtocolProvider(ProtocolProvider::claudeCLI));  // active before the switch
            ASSERT_TRUE(settings->setLastGeneratingProvider(w.remembered));
            ASSERT_TRUE(settings->setProcessingDepth(w.depth));
            EXPECT_EQ(settings->processingDepth(), w.depth);
        }
        const auto reopened = m_folder.openSettings();
        EXPECT_EQ(reopened->recordOnly(), w.recordOnly);
        EXPECT_EQ(reopened->diarize(), w.diarize);
        EXPECT_EQ(reopened->protocolProvider(), w.provider);
    }

    const auto settings = m_folder.openSettings();
    QSignalSpy depth(settings.get(), &AppSettings::processingDepthChanged);
    QSignalSpy provider(settings.get(), &AppSettings::protocolProviderChanged);
    ASSERT_TRUE(settings->setProcessingDepth(ProcessingDepth::transcript));
    ASSERT_TRUE(settings->setProcessingDepth(ProcessingDepth::transcript));
    EXPECT_EQ(depth.count(), 1);
    EXPECT_EQ(provider.count(), 1);
}

TEST_F(AppSettingsTest, TheRecogniserLanguageIsNoneOnlyForTheEmptyText)
{
    const auto settings = m_folder.openSettings();
    EXPECT_EQ(settings->parakeetLanguageOrNil(), std::nullopt);
    ASSERT_TRUE(settings->setParakeetLanguage(QStringLiteral(" ")));
    EXPECT_EQ(settings->parakeetLanguageOrNil(), QStringLiteral(" "));
    ASSERT_TRUE(settings->setParakeetLanguage(QStringLiteral("fr")));
    EXPECT_EQ(settings->parakeetLanguageOrNil(), QStringLiteral("fr"));
}

TEST_F(AppSettingsTest, RemoteVerdictsFollowProviderEndpointAndConsent)
{
    const auto settings = m_folder.openSettings();
    QSignalSpy summary(settings.get(), &AppSettings::summaryRemoteVerdictChanged);
    QSignalSpy answers(settings.get(), &AppSettings::askAnswersRemoteVerdictChanged);
    using Verdict = RemoteProcessingGate::Verdict;

    // The built-in provider and "no summary" send nothing anywhere.
    ASSERT_TRUE(settings->setOpenAIEndpoint(QStringLiteral("http://10.0.0.5/v1")));
    EXPECT_EQ(settings->summaryRemoteVerdict(), Verdict::allowed);
    ASSERT_TRUE(settings->setProtocolProvider(ProtocolProvider::none));
    EXPECT_EQ(settings->summaryRemoteVerdict(), Verdict::allowed);

    ASSERT_TRUE(settings->setProtocolProvider(ProtocolProvider::openAICompatible));
    EXPECT_EQ(settings->summaryRemoteVerdict(), Verdict::blockedCleartext);
    ASSERT_TRUE(settings->setOpenAIEndpoint(QStringLiteral("https://API.example.com/v1/")));
    EXPECT_EQ(settings->summaryRemoteVerdict(), Verdict::needsAcceptance);
    const auto accepted = RemoteProcessingAcceptance::confirmed(RemoteRole::summaryGeneration,
                                                                RemoteProviderKind::openAICompatible,
                                                                "https://api.example.com:443/v1", testTime(1), "2.0");
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(settings->setRemoteProcessingAcceptance(RemoteRole::summaryGeneration, accepted));
    EXPECT_EQ(settings->summaryRemoteVerdict(), Verdict::allowed);
    EXPECT_EQ(summary.count(), 3);

    ASSERT_TRUE(settings->setProtocolProvider(ProtocolProvider::claudeCLI));
    EXPECT_EQ(settings->summaryRemoteVerdict(), Verdict::needsAcceptance) << "accepted for the endpoint, not the tool";
    ASSERT_TRUE(settings->setRemoteProcessingAcceptance(
        RemoteRole::summaryGeneration,
        RemoteProcessingAcceptance::confirmed(RemoteRole::summaryGeneration, RemoteProviderKind::claudeCLI, "",
                                              testTime(2), "2.0")));
    EXPECT_EQ(settings->summaryRemoteVerdict(), Verdict::allowed);

    // Ask's two endpoints are judged on their own roles.
    EXPECT_EQ(settings->askAnswersRemoteVerdict(), Verdict::allowed);
    AskSettingsState ask = settings->ask();
    ask.chatProvider = AskProvider::openAICompatible;
    ask.chatEndpoint = "https://api.example.com/v1";
    ASSERT_TRUE(settings->setAsk(ask));
    EXPECT_EQ(settings->askAnswersRemoteVerdict(), Verdict::needsAcceptance);
    EXPECT_EQ(settings->askIndexingRemoteVerdict(), Verdict::allowed);
    EXPECT_EQ(answers.count(), 1);

    // The acceptance outlives a restart.
    const auto reopened = m_folder.openSettings();
    EXPECT_EQ(reopened->remoteProcessingConsent(), settings->remoteProcessingConsent());
    EXPECT_EQ(reopened->summaryRemoteVerdict(), Verdict::allowed);
}

TEST_F(AppSettingsTest, TheExportFolderIsAPathThatMustStillExist)
{
    const auto settings = m_folder.openSettings();
    QSignalSpy changed(settings.get(), &AppSettings::customExportDirBookmarkChanged);
    EXPECT_EQ(settings->customExportDir(), std::nullopt);

    const auto folder = m_folder.root() / "exports";
    EXPECT_EQ(settings->setCustomExportDir(folder), false) << "not a folder yet";
    EXPECT_EQ(settings->setCustomExportDir("relative/exports"), false);
    EXPECT_EQ(changed.count(), 0);

    std::filesystem::create_directory(folder);
    EXPECT_EQ(settings->setCustomExportDir(folder), true);
    EXPECT_EQ(settings->customExportDir(), folder);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_folder.values().at("customOutputDirBookmark").at("type"), "data");
    EXPECT_EQ(m_folder.openSettings()->customExportDir(), folder);

    std::filesystem::remove(folder);
    EXPECT_EQ(settings->customExportDir(), std::nullopt) << "a folder that is gone gives the default export folder";
    EXPECT_TRUE(settings->customExportDirBookmark()) << "the stored path stays";

    ASSERT_TRUE(settings->setCustomExportDirBookmark(std::nullopt));
    EXPECT_FALSE(m_folder.values().contains("customOutputDirBookmark"));
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
