#include "SetupWizard/UI/SetupGuideModel.h"

#include "Inference/LlamaModelInventory.h"
#include "Settings/Store/AppSettings.h"
#include "Support/Logging.h"
#include "Support/Platform/NotificationManager.h"
#include "Support/SerialQueue.h"
#include "Vault/UI/TransferCodeSheetModel.h"

#include <qcoro/qcorofuture.h>

#include <QVariantMap>

TALLYHOLLOW_LOG(setupGuideLog, "SetupGuide")

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Tasks nobody awaits; the model may be gone when they end.
template <class Task>
void detach(Task task)
{
    (void)task;
}

QCoro::Task<> deliver(QPointer<SetupGuideModel> model, QFuture<LockedMeetingsEntry::Attempt> future,
                      std::function<void(SetupGuideModel&, const LockedMeetingsEntry::Attempt&)> then)
{
    const LockedMeetingsEntry::Attempt attempt = co_await future;
    if (model) {
        then(*model, attempt);
    }
}

}  // namespace

SetupGuideModel::SetupGuideModel(SetupGuideServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_notificationStatus(NotificationAuthorizationStatus::notDetermined)
    , m_worker(std::make_unique<SerialQueue>("setup.restore"))
{
    if (m_services.settings) {
        connect(m_services.settings, &AppSettings::processingDepthChanged, this, &SetupGuideModel::refresh);
        connect(m_services.settings, &AppSettings::localModelChanged, this, &SetupGuideModel::refresh);
        connect(m_services.settings, &AppSettings::protocolProviderChanged, this, &SetupGuideModel::refresh);
    }
    if (m_services.inventory) {
        connect(m_services.inventory, &LlamaModelInventory::statesChanged, this, &SetupGuideModel::refresh);
    }
    refresh();
}

SetupGuideModel::~SetupGuideModel() = default;

SetupGuideModel::Page SetupGuideModel::page() const noexcept
{
    const bool failed = m_services.archiveFailed && m_services.archiveFailed();
    return SetupFlowReducer::page(m_flow, failed) == SetupPage::restore ? Page::Restore : Page::Guide;
}

DeviceVerdict SetupGuideModel::verdict() const
{
    return DeviceVerdict::compute(m_facts, m_services.catalog);
}

SetupSequence SetupGuideModel::sequence() const
{
    return SetupFlowReducer::sequence(m_services.transfer && m_services.transfer->isAvailable());
}

QVariantList SetupGuideModel::capabilityRows() const
{
    QVariantList rows;
    for (const SetupCapabilityRow& row : SetupDevicePresentation::rows(m_verdict, m_services.catalog)) {
        rows.append(QVariantMap {{QStringLiteral("symbol"), qs(row.symbol)},
                                 {QStringLiteral("title"), qs(row.title)},
                                 {QStringLiteral("status"), qs(std::string(toString(row.status)))},
                                 {QStringLiteral("detail"), qs(row.detail)}});
    }
    return rows;
}

QString SetupGuideModel::factsLine() const
{
    return qs(SetupDevicePresentation::factsLine(m_facts));
}

SetupGuideModel::AskControl SetupGuideModel::notificationControl() const noexcept
{
    return static_cast<AskControl>(SetupOutcomePresentation::notifications(m_notificationStatus));
}

SetupGuideModel::AskControl SetupGuideModel::launchAtLoginControl() const noexcept
{
    return static_cast<AskControl>(SetupOutcomePresentation::launchAtLogin(
        LaunchAtLoginPolicy::presentation(m_loginStatus, m_services.isInstalledBuild)));
}

QVariantList SetupGuideModel::depthRows() const
{
    QVariantList rows;
    for (const ProcessingDepth depth : SetupGuideCopy::Depth::offered) {
        rows.append(QVariantMap {
            {QStringLiteral("depth"), processingDepthRawValue(depth)},
            {QStringLiteral("title"), qs(SetupGuideCopy::Depth::title(depth))},
            {QStringLiteral("detail"), qs(SetupGuideCopy::Depth::detail(depth, depth == m_verdict.recommendedDepth))},
            {QStringLiteral("selected"), depth == m_depth},
        });
    }
    return rows;
}

void SetupGuideModel::refresh()
{
    const SetupFooter footer = SetupFlowReducer::footer(m_flow.step, sequence());
    const bool animates = m_services.animatesGlyphs && m_services.animatesGlyphs();
    const bool hasCode = m_services.hasTransferCode && m_services.hasTransferCode();
    const DeviceVerdict verdict = this->verdict();
    ProcessingDepth depth = ProcessingDepth::speakers;
    std::string localModel;
    ProtocolProvider provider = ProtocolProvider::builtIn;
    if (m_services.settings) {
        depth = m_services.settings->processingDepth();
        localModel = m_services.settings->localModel().toStdString();
        provider = m_services.settings->protocolProvider();
    }
    static const std::map<std::string, LlamaModelState> noStates;
    const SetupSummaryRow summary = SetupDepthPresentation::summaryRow(
        depth, verdict, localModel, m_services.inventory ? m_services.inventory->states() : noStates, m_services.catalog,
        provider);
    if (footer == m_footer && animates == m_animates && hasCode == m_hasTransferCode && verdict == m_verdict &&
        depth == m_depth && summary == m_summary) {
        return;  // every emit makes QML re-evaluate its bindings
    }
    m_footer = footer;
    m_animates = animates;
    m_hasTransferCode = hasCode;
    m_verdict = verdict;
    m_depth = depth;
    m_summary = summary;
    Q_EMIT presentationChanged();
}

void SetupGuideModel::start()
{
    m_active = true;
    m_flow = {};
    m_facts = m_services.readFacts ? m_services.readFacts() : DeviceFacts {};
    m_restoreProblem.reset();
    m_typed.clear();
    closeSheet();
    m_footer = {};  // forces one notification for the fresh state
    refresh();
    Q_EMIT typedCodeChanged();
    Q_EMIT restoreChanged();
    qCInfo(setupGuideLog).noquote() << "setup guide shown page=" + QString::fromLatin1(page() == Page::Guide ? "guide" : "restore")
                                    << "steps=" + QString::number(sequence().steps.size())
                                    << "summary=" + QString::fromUtf8(toString(m_verdict.summary).data());
    if (page() == Page::Guide) {
        if (m_services.inventory) {
            m_services.inventory->refresh();
        }
        detach(readingSystemStatuses());
    }
}

void SetupGuideModel::stop()
{
    m_active = false;
    closeSheet();
}

void SetupGuideModel::apply(const SetupFlowResult& result)
{
    const bool wasRestore = page() == Page::Restore;
    m_flow = result.state;
    const SetupFlowCommands& commands = result.commands;
    if (commands.requestMicrophone && m_services.requestMicrophone) {
        detach(m_services.requestMicrophone());
    }
    if (commands.writeDepth && m_services.settings) {
        (void)m_services.settings->setProcessingDepth(*commands.writeDepth);
    }
    if (commands.writeLocalModel && m_services.settings) {
        (void)m_services.settings->setLocalModel(qs(*commands.writeLocalModel));
    }
    if (commands.complete) {
        if (m_services.settings) {
            const jsonenc::Timestamp now =
                m_services.now ? m_services.now()
                               : std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
            (void)m_services.settings->completeSetupGuide(now, m_services.appVersion);
        }
        qCInfo(setupGuideLog, "setup guide finished");
        m_active = false;
        if (m_services.dismiss) {
            m_services.dismiss();
        }
        if (m_services.showMain) {
            m_services.showMain();
        }
        return;
    }
    refresh();
    if (wasRestore && page() == Page::Guide) {
        Q_EMIT presentationChanged();  // the page itself changed
        if (m_services.inventory) {
            m_services.inventory->refresh();
        }
        detach(readingSystemStatuses());
    }
}

void SetupGuideModel::advance()
{
    apply(SetupFlowReducer::reduce(m_flow, SetupFlowEvent::advance, sequence(), verdict()));
}

void SetupGuideModel::back()
{
    apply(SetupFlowReducer::reduce(m_flow, SetupFlowEvent::back, sequence(), verdict()));
}

void SetupGuideModel::finish()
{
    apply(SetupFlowReducer::reduce(m_flow, SetupFlowEvent::finish, sequence(), verdict()));
}

void SetupGuideModel::skipRestore()
{
    apply(SetupFlowReducer::reduce(m_flow, SetupFlowEvent::skipRestore, sequence(), verdict()));
}

void SetupGuideModel::setTypedCode(const QString& typed)
{
    if (typed == m_typed) {
        return;
    }
    m_typed = typed;
    Q_EMIT typedCodeChanged();
}

bool SetupGuideModel::canUnlock() const
{
    return TransferCode::parse(m_typed.toStdString()).has_value();
}

void SetupGuideModel::submitCode()
{
    if (m_unlocking) {
        return;
    }
    if (!canUnlock()) {
        // Text that is not a code only clears the old message.
        if (m_restoreProblem) {
            m_restoreProblem.reset();
            Q_EMIT restoreChanged();
        }
        return;
    }
    if (!m_services.unlock) {
        return;
    }
    m_unlocking = true;
    Q_EMIT restoreChanged();
    deliver(QPointer(this),
            m_worker->submit([typed = m_typed.toStdString(), unlock = m_services.unlock] {
                return LockedMeetingsEntry::attempt(typed, unlock);
            }),
            [](SetupGuideModel& model, const LockedMeetingsEntry::Attempt& attempt) { model.finishAttempt(attempt); });
}

void SetupGuideModel::finishAttempt(const LockedMeetingsEntry::Attempt& attempt)
{
    m_unlocking = false;
    m_restoreProblem = attempt.problem;  // a success clears the old message before the relaunch
    Q_EMIT restoreChanged();
    if (!attempt.unlocked) {
        return;
    }
    qCInfo(setupGuideLog, "meetings unlocked with a transfer code");
    if (!m_services.relaunch || !m_services.relaunch()) {
        // The key is saved; only the restart is missing. Say so instead of showing nothing.
        m_restoreProblem = std::string(relaunchFailedText);
        Q_EMIT restoreChanged();
    }
}

void SetupGuideModel::setNotificationStatus(NotificationAuthorizationStatus status)
{
    if (status == m_notificationStatus) {
        return;
    }
    m_notificationStatus = status;
    Q_EMIT presentationChanged();
}

void SetupGuideModel::setLoginStatus(LoginItemStatus status)
{
    if (status == m_loginStatus) {
        return;
    }
    m_loginStatus = status;
    Q_EMIT presentationChanged();
}

QCoro::Task<void> SetupGuideModel::readingSystemStatuses()
{
    QPointer self(this);
    if (m_services.notificationStatus) {
        const auto status = co_await m_services.notificationStatus();
        if (!self) {
            co_return;
        }
        setNotificationStatus(status);
    }
    if (auto item = m_services.loginItem) {
        const LoginItemStatus status = co_await item->currentStatus();
        if (self) {
            setLoginStatus(status);
        }
    }
}

void SetupGuideModel::refreshSystemStatuses()
{
    if (m_active && page() == Page::Guide) {
        detach(readingSystemStatuses());
    }
}

QCoro::Task<void> SetupGuideModel::allowingNotifications()
{
    QPointer self(this);
    auto request = m_services.requestNotifications;
    auto read = m_services.notificationStatus;
    if (request) {
        co_await request();
    }
    if (read) {
        const auto status = co_await read();
        if (self) {
            setNotificationStatus(status);
        }
    }
}

void SetupGuideModel::allowNotifications()
{
    detach(allowingNotifications());
}

void SetupGuideModel::openNotificationSettings()
{
    const bool opened = m_services.openNotificationSettings && m_services.openNotificationSettings();
    setSettingsHint(opened ? QString()
                           : QString::fromStdString(SetupOutcomePresentation::noSettingsApplication(
                                 SetupOutcomePresentation::SettingsPage::notifications)));
}

void SetupGuideModel::setSettingsHint(QString hint)
{
    if (hint == m_settingsHint) {
        return;
    }
    m_settingsHint = std::move(hint);
    Q_EMIT settingsHintChanged();
}

QCoro::Task<void> SetupGuideModel::turningOnLaunchAtLogin()
{
    QPointer self(this);
    auto item = m_services.loginItem;
    if (!item) {
        co_return;
    }
    const LoginItemOutcome outcome = co_await item->applying(true);
    if (outcome.failure) {
        qCCritical(setupGuideLog).noquote() << "login item change failed:" << qs(*outcome.failure);
    }
    if (self) {
        setLoginStatus(outcome.status);
    }
}

void SetupGuideModel::turnOnLaunchAtLogin()
{
    detach(turningOnLaunchAtLogin());
}

void SetupGuideModel::openLoginItemsSettings()
{
    const bool opened = m_services.openLoginItemsSettings && m_services.openLoginItemsSettings();
    setSettingsHint(opened ? QString()
                           : QString::fromStdString(SetupOutcomePresentation::noSettingsApplication(
                                 SetupOutcomePresentation::SettingsPage::startup)));
}

void SetupGuideModel::chooseSummaryProvider()
{
    if (m_services.chooseSummaryProvider) m_services.chooseSummaryProvider();
}

void SetupGuideModel::downloadSummaryModel()
{
    if (!m_services.settings || !m_services.inventory) {
        return;
    }
    const auto entry = LlamaModelCatalog::entry(m_services.settings->localModel().toStdString(), m_services.catalog);
    if (!entry) {
        return;  // not in the catalogue: nothing to fetch
    }
    // Not kept: the download goes on when the window closes.
    detach(m_services.inventory->download(*entry));
}

void SetupGuideModel::chooseDepth(int rawDepth)
{
    if (const auto depth = processingDepthFromRawValue(rawDepth); depth && m_services.settings) {
        (void)m_services.settings->setProcessingDepth(*depth);
    }
}

void SetupGuideModel::getTransferCode()
{
    if (m_sheet) {
        return;
    }
    TransferCodeSheetModel::Actions actions;
    actions.save = [transfer = m_services.transfer](const TransferCode& code) -> std::optional<std::string> {
        if (!transfer) {
            return std::string(TransferCodeConfirmation::couldNotSave);
        }
        return TransferCodeConfirmation::confirm(code, *transfer);
    };
    actions.onDone = [this] {
        if (m_services.transferCodeSaved) {
            m_services.transferCodeSaved();
        }
        refresh();
        closeSheet();
    };
    actions.onCancel = [this] { closeSheet(); };
    actions.writePasteboard = m_services.writePasteboard;
    // The code lives only in the sheet; cancelling throws it away.
    m_sheet = new TransferCodeSheetModel(TransferCode::generate(), std::move(actions), this);
    Q_EMIT transferSheetChanged();
}

void SetupGuideModel::closeSheet()
{
    if (!m_sheet) {
        return;
    }
    TransferCodeSheetModel* closing = m_sheet.data();
    m_sheet.clear();
    Q_EMIT transferSheetChanged();
    closing->deleteLater();  // it may be the caller
}
