#include "Settings/LanguageModels/ProviderSectionModels.h"

#include "Settings/LanguageModels/LanguageModelCopy.h"
#include "Settings/Recording/InlineMarkdown.h"
#include "Settings/Recording/OutputSettingsLogic.h"

#include <QUrl>

#include <algorithm>

namespace {

QVariantMap optionMap(const QString& value, const QString& label)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

}  // namespace

int statusToneValue(SettingsStatus::Tone tone)
{
    // StatusTone: Neutral, Ready, Attention, Failed, InProgress.
    switch (tone) {
    case SettingsStatus::Tone::neutral:
        return 0;
    case SettingsStatus::Tone::ready:
        return 1;
    case SettingsStatus::Tone::attention:
        return 2;
    case SettingsStatus::Tone::failed:
        return 3;
    case SettingsStatus::Tone::inProgress:
        return 4;
    }
    return 0;
}

QVariantMap statusMap(const SettingsStatus& status)
{
    return {{QStringLiteral("text"), toQString(status.message)},
            {QStringLiteral("tone"), statusToneValue(status.tone)},
            {QStringLiteral("symbol"), toQString(status.symbol)}};
}

// --- callout ----------------------------------------------------------------------------------

RemoteConsentCalloutModel::RemoteConsentCalloutModel(AppSettings& settings, const LanguageModelServices& services, Inputs inputs,
                                                     QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_services(services)
    , m_inputs(std::move(inputs))
{
    for (auto signal : {&AppSettings::remoteProcessingConsentChanged, &AppSettings::summaryRemoteVerdictChanged,
                        &AppSettings::askAnswersRemoteVerdictChanged, &AppSettings::askIndexingRemoteVerdictChanged,
                        &AppSettings::openAIEndpointChanged, &AppSettings::askChanged, &AppSettings::protocolProviderChanged}) {
        connect(&settings, signal, this, &RemoteConsentCalloutModel::refresh);
    }
    refresh();
}

QString RemoteConsentCalloutModel::kind() const
{
    switch (m_callout.kind) {
    case RemoteProcessingCallout::Kind::nothing:
        return QStringLiteral("nothing");
    case RemoteProcessingCallout::Kind::confirmedNote:
        return QStringLiteral("confirmedNote");
    case RemoteProcessingCallout::Kind::needsAcceptance:
        return QStringLiteral("needsAcceptance");
    case RemoteProcessingCallout::Kind::blockedCleartext:
        return QStringLiteral("blockedCleartext");
    case RemoteProcessingCallout::Kind::blockedUnparseable:
        return QStringLiteral("blockedUnparseable");
    }
    return {};
}

void RemoteConsentCalloutModel::refresh()
{
    const auto subject = m_inputs.subject();
    const std::string host = subject.providerKind == RemoteProviderKind::openAICompatible
                                 ? RemoteProcessingCallout::hostShown(subject.endpoint)
                                 : std::string(subject.providerKind == RemoteProviderKind::claudeCLI ? "Anthropic" : "OpenAI");
    auto callout = RemoteProcessingCallout::make(subject, m_inputs.verdict(), host,
                                                 m_settings.remoteProcessingConsent().acceptance(m_inputs.role), m_services.formatDate);
    if (callout != m_callout) {
        m_callout = std::move(callout);
        Q_EMIT changed();
    }
}

QVariantMap RemoteConsentCalloutModel::sheetTexts() const
{
    const auto subject = m_inputs.subject();
    const std::string host = subject.providerKind == RemoteProviderKind::openAICompatible
                                 ? RemoteProcessingCallout::hostShown(subject.endpoint)
                                 : std::string(subject.providerKind == RemoteProviderKind::claudeCLI ? "Anthropic" : "OpenAI");
    const auto paragraphs = RemoteProcessingConsentCopy::paragraphs(m_inputs.role, host);
    QStringList shown;
    QStringList spoken;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        // The opening sentence is Markdown; the rest are shown as written.
        shown << toQString(i == 0 ? InlineMarkdown::rendered(paragraphs[i]) : InlineMarkdown::plain(paragraphs[i]));
        spoken << toQString(i == 0 ? InlineMarkdown::spoken(paragraphs[i]) : paragraphs[i]);
    }
    return {
        {QStringLiteral("title"), toQString(RemoteProcessingConsentCopy::sheetTitle(m_inputs.role))},
        {QStringLiteral("paragraphs"), shown},
        {QStringLiteral("spokenParagraphs"), spoken},
        {QStringLiteral("acknowledgement"), toQString(std::string(RemoteProcessingConsentCopy::acknowledgement))},
        {QStringLiteral("note"), toQString(std::string(RemoteProcessingConsentCopy::recordDisclosure))},
        {QStringLiteral("cancelTitle"), QStringLiteral("Cancel")},
        {QStringLiteral("confirmTitle"), QStringLiteral("Use Provider")},
        {QStringLiteral("toggleID"), QStringLiteral("remoteProcessingAckToggle")},
        {QStringLiteral("cancelID"), QStringLiteral("remoteProcessingCancelButton")},
        {QStringLiteral("confirmID"), QStringLiteral("remoteProcessingConfirmButton")},
    };
}

bool RemoteConsentCalloutModel::confirm()
{
    const auto acceptance = RemoteProcessingCallout::confirmation(m_inputs.subject(), m_services.now(), m_services.appVersion);
    if (!acceptance) {
        return false;
    }
    m_settings.setRemoteProcessingAcceptance(m_inputs.role, acceptance);
    refresh();
    return true;
}

// --- endpoint listing -------------------------------------------------------------------------

EndpointModelsModel::EndpointModelsModel(const LanguageModelServices& services, Binding binding, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_binding(std::move(binding))
    , m_lastEndpoint(m_binding.endpoint())
{
    rebuildOptions();
    if (m_services.makeKeyField) {
        m_keyField = m_services.makeKeyField(m_binding.account, this);
        if (m_keyField) {
            // A saved or deleted key makes a listing under way stale.
            connect(m_keyField, SIGNAL(saveFinished(bool)), this, SLOT(invalidate()));
        }
    }
}

void EndpointModelsModel::rebuildOptions()
{
    const QString model = m_binding.model();
    QStringList list;
    for (const std::string& name : OutputSettingsLogic::mergePickerOptions(m_models, model.toStdString())) {
        list << toQString(name);
    }
    const int index = int(list.indexOf(model));
    if (list != m_options || index != m_modelIndex) {
        m_options = std::move(list);
        m_modelIndex = index;
        Q_EMIT optionsChanged();
    }
}

void EndpointModelsModel::setEndpoint(const QString& text)
{
    m_binding.setEndpoint(text);
    settingsChanged();
}

void EndpointModelsModel::setModel(const QString& text)
{
    m_binding.setModel(text);
    rebuildOptions();
    Q_EMIT changed();
}

void EndpointModelsModel::invalidate()
{
    ++m_generation;
}

void EndpointModelsModel::settingsChanged()
{
    const QString endpoint = m_binding.endpoint();
    if (endpoint != m_lastEndpoint) {
        m_lastEndpoint = endpoint;
        invalidate();
    }
    rebuildOptions();
    Q_EMIT changed();
}

void EndpointModelsModel::fetch()
{
    if (m_probing) {
        return;
    }
    fetchNow();
}

QCoro::Task<> EndpointModelsModel::fetchNow()
{
    QPointer<EndpointModelsModel> self(this);
    m_probing = true;
    m_result.reset();
    Q_EMIT changed();
    const unsigned generation = m_generation;
    const std::string endpoint = m_binding.endpoint().toStdString();
    std::optional<std::string> key = co_await m_services.readKey(m_binding.account);
    if (key && key->empty()) {
        key.reset();
    }
    if (!self) {
        co_return;
    }
    const auto listed = co_await m_services.listModels(endpoint, std::move(key));
    if (!self) {
        co_return;
    }
    m_probing = false;
    if (generation != m_generation) {
        Q_EMIT changed();  // overtaken: the new endpoint's picker and model stay as they are
        Q_EMIT fetchFinished();
        co_return;
    }
    if (!listed) {
        m_models.clear();
        m_result = {false, listed.error()};
    } else {
        m_models = *listed;
        if (!m_models.empty()) {
            if (std::ranges::find(m_models, m_binding.model().toStdString()) == m_models.end()) {
                m_binding.setModel(toQString(m_models.front()));
            }
            m_result = {true, "Connected (" + std::to_string(m_models.size()) + " models)"};
        } else {
            m_result = {true, "Connected"};
        }
    }
    rebuildOptions();
    Q_EMIT changed();
    Q_EMIT fetchFinished();
}

OpenAIProviderSectionModel::OpenAIProviderSectionModel(AppSettings& settings, const LanguageModelServices& services, QObject* parent)
    : QObject(parent)
{
    AppSettings* s = &settings;
    m_rows = new EndpointModelsModel(
        services,
        {[s] { return s->openAIEndpoint(); }, [s](const QString& text) { s->setOpenAIEndpoint(text); },
         [s] { return s->openAIModel(); }, [s](const QString& text) { s->setOpenAIModel(text); }, APIKeyAccount::openAIAPIKey},
        this);
    connect(&settings, &AppSettings::openAIEndpointChanged, m_rows, &EndpointModelsModel::settingsChanged);
    connect(&settings, &AppSettings::openAIModelChanged, m_rows, &EndpointModelsModel::settingsChanged);
    connect(&settings, &AppSettings::protocolProviderChanged, m_rows, &EndpointModelsModel::invalidate);
    m_callout = new RemoteConsentCalloutModel(
        settings, services,
        {RemoteRole::summaryGeneration,
         [s] { return RemoteProcessingCallout::Subject {RemoteRole::summaryGeneration, RemoteProviderKind::openAICompatible,
                                                        s->openAIEndpoint().toStdString()}; },
         [s] { return s->summaryRemoteVerdict(); }, "protocolPrivacyWarning"},
        this);
}

QString OpenAIProviderSectionModel::defaultEndpoint()
{
    return toQString(std::string(defaultLocalEndpoint));
}

// --- command-line sections --------------------------------------------------------------------

CommandLineSectionModel::CommandLineSectionModel(Tool tool, AppSettings& settings, const LanguageModelServices& services,
                                                 QObject* parent)
    : QObject(parent)
    , m_tool(tool)
    , m_settings(settings)
    , m_services(services)
{
    const RemoteProviderKind kind = tool == Tool::claude ? RemoteProviderKind::claudeCLI : RemoteProviderKind::codex;
    AppSettings* s = &settings;
    m_callout = new RemoteConsentCalloutModel(
        settings, services,
        {RemoteRole::summaryGeneration,
         [kind] { return RemoteProcessingCallout::Subject {RemoteRole::summaryGeneration, kind, {}}; },
         [s] { return s->summaryRemoteVerdict(); }, "protocolPrivacyWarning"},
        this);
    if (tool == Tool::claude) {
        connect(&settings, &AppSettings::claudeBinChanged, this, &CommandLineSectionModel::keyChanged);
        connect(&settings, &AppSettings::claudeModelChanged, this, &CommandLineSectionModel::changed);
        connect(&settings, &AppSettings::claudeEffortChanged, this, &CommandLineSectionModel::changed);
    } else {
        connect(&settings, &AppSettings::codexBinChanged, this, &CommandLineSectionModel::keyChanged);
        connect(&settings, &AppSettings::codexModelChanged, this, &CommandLineSectionModel::changed);
        connect(&settings, &AppSettings::codexEffortChanged, this, &CommandLineSectionModel::changed);
    }
}

QString CommandLineSectionModel::title() const
{
    return m_tool == Tool::claude ? QStringLiteral("Claude Code") : QStringLiteral("Codex");
}

QString CommandLineSectionModel::chooseMessage() const
{
    return m_tool == Tool::claude ? QStringLiteral("Choose the Claude Code executable.") : QStringLiteral("Choose the Codex executable.");
}

QString CommandLineSectionModel::caption() const
{
    return QStringLiteral("Runs the %1 installed on this computer, on your own account.").arg(title());
}

QString CommandLineSectionModel::binary() const
{
    return m_tool == Tool::claude ? m_settings.claudeBin() : m_settings.codexBin();
}

QString CommandLineSectionModel::model() const
{
    return m_tool == Tool::claude ? m_settings.claudeModel() : m_settings.codexModel();
}

QString CommandLineSectionModel::effort() const
{
    return m_tool == Tool::claude ? m_settings.claudeEffort() : m_settings.codexEffort();
}

bool CommandLineSectionModel::probing() const
{
    return m_tool == Tool::claude ? m_claude.outcome.kind == ClaudeCodeProbeOutcome::Kind::probing
                                  : m_codex.outcome.kind == CodexProbeOutcome::Kind::probing;
}

SettingsStatus CommandLineSectionModel::status() const
{
    return m_tool == Tool::claude ? CommandLineSectionLogic::status(m_claude) : CommandLineSectionLogic::status(m_codex);
}

QString CommandLineSectionModel::statusText() const
{
    return toQString(status().message);
}

int CommandLineSectionModel::statusTone() const
{
    return statusToneValue(probing() ? SettingsStatus::Tone::inProgress : status().tone);
}

QString CommandLineSectionModel::statusSymbol() const
{
    return toQString(status().symbol);
}

QVariantList CommandLineSectionModel::binaryOptions() const
{
    const std::string selected = binary().toStdString();
    const auto options = m_tool == Tool::claude ? CommandLineSectionLogic::binaryOptions(m_claude, selected, m_services.home)
                                                : CommandLineSectionLogic::binaryOptions(m_codex, selected, m_services.home);
    QVariantList list;
    for (const AssistantBinaryOption& option : options) {
        list << optionMap(toQString(option.path), toQString(option.label));
    }
    return list;
}

QVariantList CommandLineSectionModel::modelOptions() const
{
    const std::string selected = model().toStdString();
    const auto options = m_tool == Tool::claude ? CommandLineSectionLogic::modelOptions(m_claude, selected)
                                                : CommandLineSectionLogic::modelOptions(m_codex, selected);
    QVariantList list;
    for (const auto& option : options) {
        list << optionMap(toQString(option.value), toQString(option.label));
    }
    return list;
}

int CommandLineSectionModel::modelIndex() const
{
    const QVariantList options = modelOptions();
    for (int i = 0; i < options.size(); ++i) {
        if (options[i].toMap().value(QStringLiteral("value")).toString() == model()) {
            return i;
        }
    }
    return -1;
}

QVariantList CommandLineSectionModel::reasoningOptions() const
{
    const auto row = m_tool == Tool::claude ? CommandLineSectionLogic::reasoning(m_claude)
                                            : CommandLineSectionLogic::reasoning(m_codex, model().toStdString());
    QVariantList list;
    for (const auto& [tag, label] : row.entries) {
        list << optionMap(toQString(tag), toQString(label));
    }
    return list;
}

int CommandLineSectionModel::reasoningIndex() const
{
    const QVariantList options = reasoningOptions();
    for (int i = 0; i < options.size(); ++i) {
        if (options[i].toMap().value(QStringLiteral("value")).toString() == effort()) {
            return i;
        }
    }
    return -1;
}

bool CommandLineSectionModel::reasoningEnabled() const
{
    return m_tool == Tool::claude ? CommandLineSectionLogic::reasoning(m_claude).enabled
                                  : CommandLineSectionLogic::reasoning(m_codex, model().toStdString()).enabled;
}

void CommandLineSectionModel::chooseBinary(const QString& pathOrURL)
{
    const QUrl url(pathOrURL);
    const QString path = url.isLocalFile() ? url.toLocalFile() : pathOrURL;
    if (path.isEmpty()) {
        return;
    }
    if (m_tool == Tool::claude) {
        m_settings.setClaudeBin(path);
    } else {
        m_settings.setCodexBin(path);
    }
}

void CommandLineSectionModel::chooseModel(int index)
{
    const QVariantList options = modelOptions();
    if (index < 0 || index >= options.size()) {
        return;
    }
    const QString value = options[index].toMap().value(QStringLiteral("value")).toString();
    if (m_tool == Tool::claude) {
        m_settings.setClaudeModel(value);
    } else {
        m_settings.setCodexModel(value);
    }
}

void CommandLineSectionModel::chooseReasoning(int index)
{
    const QVariantList options = reasoningOptions();
    if (index < 0 || index >= options.size()) {
        return;
    }
    const QString value = options[index].toMap().value(QStringLiteral("value")).toString();
    if (m_tool == Tool::claude) {
        m_settings.setClaudeEffort(value);
    } else {
        m_settings.setCodexEffort(value);
    }
}

void CommandLineSectionModel::recheck()
{
    ++m_recheck;
    keyChanged();
}

void CommandLineSectionModel::appeared()
{
    m_shown = true;
    keyChanged();
}

void CommandLineSectionModel::disappeared()
{
    m_shown = false;
    m_running.reset();
}

void CommandLineSectionModel::keyChanged()
{
    if (!m_shown) {
        Q_EMIT changed();
        return;
    }
    const ProbeKey key {binary(), m_recheck};
    if (m_running && *m_running == key) {
        return;
    }
    m_running = key;  // a result for any other key is dropped when it arrives
    m_claude = ClaudeCodeProbeResult::probing();
    m_codex = CodexProbeResult::probing();
    Q_EMIT changed();
    probe(key);
}

QCoro::Task<> CommandLineSectionModel::probe(ProbeKey key)
{
    QPointer<CommandLineSectionModel> self(this);
    const std::string selected = key.binary.toStdString();
    if (m_tool == Tool::claude) {
        ClaudeCodeProbeResult result = co_await m_services.probeClaude(selected);
        if (!self || m_running != key) {
            co_return;
        }
        m_claude = std::move(result);
        ++m_probes;
        const auto adoption = CommandLineSectionLogic::adopt(m_claude.outcome, binary().toStdString(), effort().toStdString());
        if (adoption.clearsEffort) {
            m_settings.setClaudeEffort({});
        }
        Q_EMIT changed();
        Q_EMIT probeApplied();
        if (adoption.binary) {
            m_settings.setClaudeBin(toQString(*adoption.binary));  // a new key: one more probe of the adopted path
        }
    } else {
        CodexProbeResult result = co_await m_services.probeCodex(selected);
        if (!self || m_running != key) {
            co_return;
        }
        m_codex = std::move(result);
        ++m_probes;
        const auto adoption = CommandLineSectionLogic::adopt(m_codex.outcome, binary().toStdString(), model().toStdString(),
                                                             effort().toStdString());
        if (adoption.clearsEffort) {
            m_settings.setCodexEffort({});
        }
        Q_EMIT changed();
        Q_EMIT probeApplied();
        if (adoption.binary) {
            m_settings.setCodexBin(toQString(*adoption.binary));
        }
    }
}

// --- the factory ------------------------------------------------------------------------------

LanguageModelSettings::LanguageModelSettings(AppSettings& settings, LanguageModelServices services, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_services(std::move(services))
{
}

OpenAIProviderSectionModel* LanguageModelSettings::openAISection()
{
    return new OpenAIProviderSectionModel(m_settings, m_services);
}

CommandLineSectionModel* LanguageModelSettings::claudeSection()
{
    return new CommandLineSectionModel(CommandLineSectionModel::Tool::claude, m_settings, m_services);
}

CommandLineSectionModel* LanguageModelSettings::codexSection()
{
    return new CommandLineSectionModel(CommandLineSectionModel::Tool::codex, m_settings, m_services);
}
