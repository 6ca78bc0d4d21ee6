#pragma once

#include "Settings/LanguageModels/AskSettingsModel.h"
#include "Settings/LanguageModels/AssistantsSettingsModel.h"
#include "Settings/LanguageModels/ProviderSectionModels.h"
#include "Settings/Recording/RecordingSettingsModels.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Window/SettingsHighlightHost.h"
#include "Settings/Window/SettingsScene.h"
#include "Settings/Window/SettingsWindowModels.h"

#include <QtQml/qqml.h>

// The Settings window's C++ types, which live in their subsystems' libraries, as QML types of
// this module.
struct SettingsHighlightHostForeign {
    Q_GADGET
    QML_FOREIGN(SettingsHighlightHost)
    QML_NAMED_ELEMENT(SettingsHighlightHost)
};
struct SettingsAnchorMarkForeign {
    Q_GADGET
    QML_FOREIGN(SettingsAnchorMark)
    QML_NAMED_ELEMENT(SettingsAnchorMark)
    QML_UNCREATABLE("Attached to a row or a section")
    QML_ATTACHED(SettingsAnchorMark)
};

struct AppSettingsForeign {
    Q_GADGET
    QML_FOREIGN(AppSettings)
    QML_NAMED_ELEMENT(AppSettings)
    QML_UNCREATABLE("Created in C++")
};
struct SettingsSceneForeign {
    Q_GADGET
    QML_FOREIGN(SettingsScene)
    QML_NAMED_ELEMENT(SettingsScene)
    QML_UNCREATABLE("Created in C++")
};
struct SettingsWindowModelForeign {
    Q_GADGET
    QML_FOREIGN(SettingsWindowModel)
    QML_NAMED_ELEMENT(SettingsWindowModel)
    QML_UNCREATABLE("Created in C++")
};
struct GeneralSettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(GeneralSettingsModel)
    QML_NAMED_ELEMENT(GeneralSettingsModel)
    QML_UNCREATABLE("Created in C++")
};
struct LaunchAtLoginModelForeign {
    Q_GADGET
    QML_FOREIGN(LaunchAtLoginModel)
    QML_NAMED_ELEMENT(LaunchAtLoginModel)
    QML_UNCREATABLE("Created in C++")
};
struct ProcessingStatsModelForeign {
    Q_GADGET
    QML_FOREIGN(ProcessingStatsModel)
    QML_NAMED_ELEMENT(ProcessingStatsModel)
    QML_UNCREATABLE("Created in C++")
};
struct AdvancedSettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(AdvancedSettingsModel)
    QML_NAMED_ELEMENT(AdvancedSettingsModel)
    QML_UNCREATABLE("Created in C++")
};
struct AudioSettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(AudioSettingsModel)
    QML_NAMED_ELEMENT(AudioSettingsModel)
    QML_UNCREATABLE("Created in C++")
};
struct CallDetectionSettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(CallDetectionSettingsModel)
    QML_NAMED_ELEMENT(CallDetectionSettingsModel)
    QML_UNCREATABLE("Created in C++")
};
struct TranscriptionSettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(TranscriptionSettingsModel)
    QML_NAMED_ELEMENT(TranscriptionSettingsModel)
    QML_UNCREATABLE("Created in C++")
};
struct SpeakersSettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(SpeakersSettingsModel)
    QML_NAMED_ELEMENT(SpeakersSettingsModel)
    QML_UNCREATABLE("Created in C++")
};
struct SummarySettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(SummarySettingsModel)
    QML_NAMED_ELEMENT(SummarySettingsModel)
    QML_UNCREATABLE("Created in C++")
};
struct BatteryRuleModelForeign {
    Q_GADGET
    QML_FOREIGN(BatteryRuleModel)
    QML_NAMED_ELEMENT(BatteryRuleModel)
    QML_UNCREATABLE("Created in C++")
};
struct LanguageModelSettingsForeign {
    Q_GADGET
    QML_FOREIGN(LanguageModelSettings)
    QML_NAMED_ELEMENT(LanguageModelSettings)
    QML_UNCREATABLE("Created in C++")
};
struct OpenAIProviderSectionModelForeign {
    Q_GADGET
    QML_FOREIGN(OpenAIProviderSectionModel)
    QML_NAMED_ELEMENT(OpenAIProviderSectionModel)
    QML_UNCREATABLE("Created in C++")
};
struct CommandLineSectionModelForeign {
    Q_GADGET
    QML_FOREIGN(CommandLineSectionModel)
    QML_NAMED_ELEMENT(CommandLineSectionModel)
    QML_UNCREATABLE("Created in C++")
};
struct EndpointModelsModelForeign {
    Q_GADGET
    QML_FOREIGN(EndpointModelsModel)
    QML_NAMED_ELEMENT(EndpointModelsModel)
    QML_UNCREATABLE("Created in C++")
};
struct RemoteConsentCalloutModelForeign {
    Q_GADGET
    QML_FOREIGN(RemoteConsentCalloutModel)
    QML_NAMED_ELEMENT(RemoteConsentCalloutModel)
    QML_UNCREATABLE("Created in C++")
};
struct AssistantsSettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(AssistantsSettingsModel)
    QML_NAMED_ELEMENT(AssistantsSettingsModel)
    QML_UNCREATABLE("Created in C++")
};
struct AskSettingsModelForeign {
    Q_GADGET
    QML_FOREIGN(AskSettingsModel)
    QML_NAMED_ELEMENT(AskSettingsModel)
    QML_UNCREATABLE("Created in C++")
};
