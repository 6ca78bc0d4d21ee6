#include "Vault/UI/TransferCodeSheetModel.h"

#include "Vault/UI/SecretClipboard.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QPointer>

namespace {

QCoro::Task<> deliver(QPointer<TransferCodeSheetModel> sheet, QFuture<std::optional<std::string>> future)
{
    std::optional<std::string> problem = co_await future;
    if (sheet) {
        sheet->finishSave(std::move(problem));
    }
}

}  // namespace

TransferCodeSheetModel::TransferCodeSheetModel(TransferCode code, Actions actions, QObject* parent)
    : QObject(parent)
    , m_code(std::move(code))
    , m_actions(std::move(actions))
    , m_worker(std::make_unique<SerialQueue>("vault.transfer-code"))
{
    if (!m_actions.writePasteboard) {
        m_actions.writePasteboard = SecretClipboard::write;
    }
}

TransferCodeSheetModel::~TransferCodeSheetModel() = default;

void TransferCodeSheetModel::setSavedTheCode(bool saved)
{
    if (saved == m_savedTheCode) {
        return;
    }
    m_savedTheCode = saved;
    Q_EMIT savedTheCodeChanged();
    Q_EMIT stateChanged();
}

bool TransferCodeSheetModel::copyCode()
{
    return m_actions.writePasteboard(groupedCode());
}

void TransferCodeSheetModel::done()
{
    if (!canFinish()) {
        return;
    }
    m_busy = true;
    Q_EMIT stateChanged();
    auto save = m_actions.save;
    deliver(QPointer(this), m_worker->submit([save, code = m_code]() -> std::optional<std::string> {
        return save ? save(code) : std::optional<std::string>("Couldn't save the transfer code. Try again.");
    }));
}

void TransferCodeSheetModel::finishSave(std::optional<std::string> problem)
{
    m_busy = false;
    m_problem = std::move(problem);
    Q_EMIT stateChanged();
    if (!m_problem && m_actions.onDone) {
        m_actions.onDone();  // the sheet stays open on a problem, with the checkbox still ticked
    }
}

void TransferCodeSheetModel::cancel()
{
    if (m_actions.onCancel) {
        m_actions.onCancel();
    }
}
