#include "Settings/LanguageModels/AssistantsSettingsModel.h"

#include "Assistants/AssistantAccessServer.h"
#include "Debug/RPCServerController.h"
#include "Settings/LanguageModels/AssistantsSettingsWording.h"
#include "Settings/LanguageModels/LanguageModelCopy.h"
#include "Settings/LanguageModels/ProviderSectionModels.h"
#include "Settings/Recording/InlineMarkdown.h"

#include <QPointer>

namespace {

std::optional<AssistantFamily> family(const QString& raw)
{
    if (raw == QLatin1String("claude")) {
        return AssistantFamily::claude;
    }
    if (raw == QLatin1String("codex")) {
        return AssistantFamily::codex;
    }
    return std::nullopt;
}

QStringList list(const std::vector<std::string>& items)
{
    QStringList result;
    for (const std::string& item : items) {
        result << toQString(item);
    }
    return result;
}

}  // namespace

AssistantsSettingsModel::AssistantsSettingsModel(AppSettings& settings, Inputs inputs, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_inputs(std::move(inputs))
{
    connect(&settings, &AppSettings::assistantAccessConsentChanged, this, &AssistantsSettingsModel::changed);
    connect(&settings, &AppSettings::assistantWriteAccessEnabledChanged, this, &AssistantsSettingsModel::changed);
    if (AssistantConnectionModel* model = m_inputs.connections.get()) {
        connect(model, &AssistantConnectionModel::rowsChanged, this, &AssistantsSettingsModel::rowsChanged);
        connect(model, &AssistantConnectionModel::managingChanged, this, &AssistantsSettingsModel::rowsChanged);
        connect(model, &AssistantConnectionModel::planChanged, this, &AssistantsSettingsModel::planChanged);
    }
}

bool AssistantsSettingsModel::accessOn() const
{
    return m_settings.assistantAccessConsent().isActive();
}

QVariantMap AssistantsSettingsModel::accessStatus() const
{
    return statusMap(AssistantsSettingsWording::accessStatus(
        accessOn(), m_inputs.serverState ? m_inputs.serverState() : LoopbackServerState {},
        m_inputs.controllerFailed && m_inputs.controllerFailed()));
}

bool AssistantsSettingsModel::writeOn() const
{
    return m_settings.assistantWriteAccessEnabled();
}

QVariantMap AssistantsSettingsModel::consentTexts()
{
    QStringList paragraphs;
    QStringList spoken;
    for (const std::string& paragraph : AssistantAccessConsentCopy::paragraphs()) {
        paragraphs << toQString(InlineMarkdown::rendered(paragraph));
        spoken << toQString(InlineMarkdown::spoken(paragraph));
    }
    return {
        {QStringLiteral("title"), toQString(std::string(AssistantAccessConsentCopy::title))},
        {QStringLiteral("paragraphs"), paragraphs},
        {QStringLiteral("spokenParagraphs"), spoken},
        {QStringLiteral("acknowledgement"), toQString(std::string(AssistantAccessConsentCopy::acknowledgement))},
        {QStringLiteral("note"), toQString(std::string(AssistantAccessConsentCopy::recordDisclosure))},
        {QStringLiteral("cancelTitle"), QStringLiteral("Cancel")},
        {QStringLiteral("confirmTitle"), QStringLiteral("Allow Access")},
        {QStringLiteral("toggleID"), QStringLiteral("assistantAccessAckToggle")},
        {QStringLiteral("cancelID"), QStringLiteral("assistantAccessCancelButton")},
        {QStringLiteral("confirmID"), QStringLiteral("assistantAccessConfirmButton")},
    };
}

QVariantMap AssistantsSettingsModel::texts()
{
    return {
        {QStringLiteral("toggleHelp"), toQString(AssistantsSettingsCopy::toggleHelp())},
        {QStringLiteral("connectFooter"), toQString(AssistantsSettingsCopy::connectFooter())},
        {QStringLiteral("bridgeMissing"), toQString(AssistantsSettingsCopy::bridgeMissing())},
        {QStringLiteral("removeInClaude"), toQString(AssistantsSettingsCopy::removeInClaudeExplanation())},
        {QStringLiteral("capabilities"), list(AssistantsSettingsWording::capabilities)},
        {QStringLiteral("writeCapabilities"), list(AssistantsSettingsWording::writeCapabilities)},
    };
}

QString AssistantsSettingsModel::setupMessage() const
{
    return m_inputs.bridgePath ? toQString(AssistantsSettingsCopy::setupMessage(*m_inputs.bridgePath)) : QString();
}

QVariantList AssistantsSettingsModel::rows() const
{
    QVariantList result;
    const AssistantConnectionModel* model = m_inputs.connections.get();
    if (!model) {
        return result;
    }
    for (const AssistantConnectionModel::Row& row : model->rows()) {
        const QString raw = toQString(std::string(toString(row.family)));
        const SettingsStatus status = AssistantsSettingsWording::connectionStatus(row.status, row.family);
        result << QVariantMap {
            {QStringLiteral("family"), raw},
            {QStringLiteral("name"), toQString(AssistantsSettingsWording::familyName(row.family))},
            {QStringLiteral("help"), toQString(row.family == AssistantFamily::codex ? AssistantsSettingsCopy::codexHelp()
                                                                               : AssistantsSettingsCopy::claudeHelp())},
            {QStringLiteral("appPath"), row.appPath ? toQString(*row.appPath) : QString()},
            {QStringLiteral("status"), statusMap(status)},
            {QStringLiteral("buttonTitle"), toQString(AssistantsSettingsWording::buttonTitle(row.action))},
            {QStringLiteral("enabled"), row.isEnabled},
            {QStringLiteral("opensPopover"), row.action == AssistantAction::manageInApp},
            {QStringLiteral("canRemoveOwnParts"), row.canRemoveOwnParts},
            {QStringLiteral("statusID"), QStringLiteral("assistantConnectStatus-") + raw},
            {QStringLiteral("buttonID"), QStringLiteral("assistantConnect-") + raw},
        };
    }
    return result;
}

bool AssistantsSettingsModel::planShown() const
{
    return m_inputs.connections && m_inputs.connections->plan().has_value();
}

QVariantMap AssistantsSettingsModel::sheet() const
{
    if (!planShown()) {
        return {};
    }
    const auto sheet = AssistantsSettingsWording::connectSheet(*m_inputs.connections->plan());
    QVariantList blocks;
    for (const auto& block : sheet.blocks) {
        QVariantList items;
        for (const auto& item : block.items) {
            items << QVariantMap {{QStringLiteral("text"), toQString(item.text)}, {QStringLiteral("isCommand"), item.isCommand}};
        }
        blocks << QVariantMap {{QStringLiteral("host"), toQString(std::string(toString(block.host)))}, {QStringLiteral("items"), items}};
    }
    return {{QStringLiteral("title"), toQString(sheet.title)},
            {QStringLiteral("blocks"), blocks},
            {QStringLiteral("confirmTitle"), toQString(sheet.confirmTitle)}};
}

QString AssistantsSettingsModel::managing() const
{
    if (!m_inputs.connections || !m_inputs.connections->managing()) {
        return {};
    }
    return toQString(std::string(toString(*m_inputs.connections->managing())));
}

void AssistantsSettingsModel::grantAccess()
{
    m_settings.grantAssistantAccess(m_inputs.now(), m_inputs.appVersion);
}

void AssistantsSettingsModel::revokeAccess()
{
    m_settings.revokeAssistantAccess(m_inputs.now());
}

void AssistantsSettingsModel::setWriteAccess(bool on)
{
    m_settings.setAssistantWriteAccessEnabled(on);
}

void AssistantsSettingsModel::refresh()
{
    if (m_inputs.connections) {
        m_inputs.connections->refresh();
    }
}

void AssistantsSettingsModel::press(const QString& raw)
{
    if (const auto f = family(raw); f && m_inputs.connections) {
        m_inputs.connections->press(*f);
    }
}

void AssistantsSettingsModel::confirmPlan()
{
    if (m_inputs.connections) {
        m_inputs.connections->confirm();  // clears the plan before it runs: the sheet closes at once
    }
}

void AssistantsSettingsModel::cancelPlan()
{
    if (m_inputs.connections) {
        m_inputs.connections->cancelPlan();
    }
}

void AssistantsSettingsModel::closePopover()
{
    if (m_inputs.connections && m_inputs.connections->managing()) {
        m_inputs.connections->setManaging(std::nullopt);
    }
}

void AssistantsSettingsModel::openApp(const QString& raw)
{
    closePopover();
    if (const auto f = family(raw); f && m_inputs.openApp) {
        m_inputs.openApp(*f);
    }
}

void AssistantsSettingsModel::removeOwnParts(const QString& raw)
{
    if (const auto f = family(raw); f && m_inputs.connections) {
        m_inputs.connections->removeOwnParts(*f);
    }
}

void AssistantsSettingsModel::serverChanged()
{
    Q_EMIT changed();
}

void AssistantsSettingsModel::watch(RPCServerController& controller)
{
    QPointer<RPCServerController> watched(&controller);
    m_inputs.serverState = [watched] {
        const auto* server = watched ? dynamic_cast<AssistantAccessServer*>(watched->server()) : nullptr;
        return server && server->transport() ? server->transport()->state() : LoopbackServerState {};
    };
    m_inputs.controllerFailed = [watched] { return watched && watched->failed(); };
    const auto follow = [this, watched] {
        serverChanged();
        auto* server = watched ? dynamic_cast<AssistantAccessServer*>(watched->server()) : nullptr;
        if (!server) {
            return;
        }
        const auto listen = [this, server] {
            serverChanged();
            if (server->transport()) {
                connect(server->transport(), &LoopbackHTTPServer::stateChanged, this, &AssistantsSettingsModel::serverChanged,
                        Qt::UniqueConnection);
            }
        };
        connect(server, &AssistantAccessServer::transportChanged, this, listen);
        listen();
    };
    connect(&controller, &RPCServerController::serverChanged, this, follow);
    follow();
}
