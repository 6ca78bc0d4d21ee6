#include "Vault/UI/TransferSettingsModel.h"

#include "Support/Platform/DesktopHandOff.h"
#include "Vault/UI/SecretClipboard.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace {

QCoro::Task<> deliver(QPointer<TransferSettingsModel> model, QFuture<bool> future)
{
    const bool putBack = co_await future;
    if (model) {
        model->finishPutBack(putBack);
    }
}

QCoro::Task<> deliverSetAside(QPointer<TransferSettingsModel> model, QFuture<std::optional<LockedArchive::Entry>> future)
{
    auto found = co_await future;
    if (model) {
        model->showSetAside(std::move(found));
    }
}

}  // namespace

TransferSettingsModel::TransferSettingsModel(Inputs inputs, Actions actions, QObject* parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_actions(std::move(actions))
    , m_worker(std::make_unique<SerialQueue>("vault.transfer-settings"))
{
    if (!m_actions.showFolder) {
        m_actions.showFolder = [](const std::filesystem::path& folder) { DesktopHandOff::showItems({folder}, {}); };
    }
    if (!m_actions.writePasteboard) {
        m_actions.writePasteboard = SecretClipboard::write;
    }
    apply(TransferSettingsPresentation::make(presentationInputs()));
    // The put-back row appears once the folder is found; the settings window opens meanwhile.
    // Started from the event loop, so the presentation never changes while the model is built.
    if (m_inputs.findSetAside) {
        QMetaObject::invokeMethod(
            this, [this] { deliverSetAside(QPointer(this), m_worker->submit(m_inputs.findSetAside)); },
            Qt::QueuedConnection);
    }
}

TransferSettingsModel::~TransferSettingsModel() = default;  // the sheet is a child

void TransferSettingsModel::apply(TransferSettingsPresentation next)
{
    if (next == m_shown) {
        return;
    }
    m_shown = std::move(next);
    Q_EMIT presentationChanged();
}

TransferSettingsPresentation::Inputs TransferSettingsModel::presentationInputs() const
{
    return {m_inputs.transfer && m_inputs.transfer->isAvailable(),
            m_shown.hasCode || m_inputs.hasCode,
            m_setAside,
            bool(m_actions.putBack),
            m_inputs.dataFolder,
            m_inputs.home,
            {},
            {}};
}

void TransferSettingsModel::showSetAside(std::optional<LockedArchive::Entry> setAside)
{
    m_setAside = std::move(setAside);
    apply(TransferSettingsPresentation::make(presentationInputs()));
}

void TransferSettingsModel::getTransferCode()
{
    if (!m_shown.showsMoveSteps || m_shown.hasCode) {
        return;
    }
    closeSheet();  // pressing again discards the code on show
    auto transfer = m_inputs.transfer;
    TransferCodeSheetModel::Actions sheetActions;
    sheetActions.save = [transfer](const TransferCode& code) -> std::optional<std::string> {
        if (!transfer) {
            return std::string(TransferCodeConfirmation::couldNotSave);
        }
        return TransferCodeConfirmation::confirm(code, *transfer);
    };
    sheetActions.onDone = [this] {
        TransferSettingsPresentation next = m_shown;
        next.hasCode = true;
        apply(std::move(next));
        if (m_actions.onSaved) {
            m_actions.onSaved();
        }
        closeSheet();
    };
    sheetActions.onCancel = [this] { closeSheet(); };
    sheetActions.writePasteboard = m_actions.writePasteboard;
    m_sheet = new TransferCodeSheetModel(TransferCode::generate(), std::move(sheetActions), this);
    Q_EMIT sheetChanged();
}

void TransferSettingsModel::closeSheet()
{
    if (!m_sheet) {
        return;
    }
    TransferCodeSheetModel* closing = m_sheet.data();
    m_sheet.clear();
    Q_EMIT sheetChanged();
    closing->deleteLater();  // it may be the caller
}

void TransferSettingsModel::showFolder()
{
    m_actions.showFolder(m_inputs.dataFolder);
}

void TransferSettingsModel::putBack()
{
    if (m_busy || !m_shown.showsPutBack) {
        return;
    }
    m_busy = true;
    auto work = m_actions.putBack;
    deliver(QPointer(this), m_worker->submit([work] { return work(); }));
}

void TransferSettingsModel::finishPutBack(bool putBack)
{
    m_busy = false;
    if (putBack && m_actions.onPutBack) {
        m_actions.onPutBack();
    }
}
