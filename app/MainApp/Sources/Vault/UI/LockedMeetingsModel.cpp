#include "Vault/UI/LockedMeetingsModel.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QPointer>

namespace {

LockedMeetingsModel::Failure qmlFailure(MeetingsVaultFailure failure)
{
    switch (failure) {
    case MeetingsVaultFailure::keyMissingButVaultExists:
        return LockedMeetingsModel::Failure::KeyMissingButVaultExists;
    case MeetingsVaultFailure::vaultUnreadable:
        return LockedMeetingsModel::Failure::VaultUnreadable;
    case MeetingsVaultFailure::migrationFailed:
        return LockedMeetingsModel::Failure::MigrationFailed;
    case MeetingsVaultFailure::authenticationDeclined:
        return LockedMeetingsModel::Failure::AuthenticationDeclined;
    case MeetingsVaultFailure::archiveFromNewerVersion:
        return LockedMeetingsModel::Failure::ArchiveFromNewerVersion;
    }
    return LockedMeetingsModel::Failure::VaultUnreadable;
}

// Results come back on the GUI thread; a model closed meanwhile simply gets nothing.
QCoro::Task<> deliver(QPointer<LockedMeetingsModel> model, QFuture<LockedMeetingsEntry::Attempt> future,
                      std::function<void(LockedMeetingsModel&, const LockedMeetingsEntry::Attempt&)> then)
{
    const LockedMeetingsEntry::Attempt attempt = co_await future;
    if (model) {
        then(*model, attempt);
    }
}

QCoro::Task<> deliver(QPointer<LockedMeetingsModel> model, QFuture<bool> future,
                      std::function<void(LockedMeetingsModel&, bool)> then)
{
    const bool done = co_await future;
    if (model) {
        then(*model, done);
    }
}

}  // namespace

LockedMeetingsModel::LockedMeetingsModel(MeetingsVaultFailure failure, Actions actions, QObject* parent)
    : QObject(parent)
    , m_failure(failure)
    , m_actions(std::move(actions))
    , m_worker(std::make_unique<SerialQueue>("vault.locked-meetings"))
{
    m_shown = LockedMeetingsPresentation::make(m_failure, {}, std::nullopt, bool(m_actions.setAside), false);
}

LockedMeetingsModel::~LockedMeetingsModel() = default;

LockedMeetingsModel::Failure LockedMeetingsModel::failure() const noexcept
{
    return qmlFailure(m_failure);
}

void LockedMeetingsModel::refresh()
{
    LockedMeetingsPresentation next =
        LockedMeetingsPresentation::make(m_failure, m_typed.toStdString(), m_problem, bool(m_actions.setAside), m_busy);
    if (next == m_shown) {
        return;  // every emit makes QML re-evaluate its bindings
    }
    m_shown = std::move(next);
    Q_EMIT presentationChanged();
}

void LockedMeetingsModel::setTyped(const QString& typed)
{
    if (typed == m_typed) {
        return;
    }
    m_typed = typed;
    Q_EMIT typedChanged();
    refresh();
}

void LockedMeetingsModel::setBusy(bool busy)
{
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    Q_EMIT busyChanged();
    refresh();
}

void LockedMeetingsModel::submit()
{
    if (m_busy || !m_shown.showsCodeEntry || !m_actions.unlock) {
        return;
    }
    const std::string typed = m_typed.toStdString();
    if (!TransferCode::parse(typed)) {
        m_problem.reset();
        refresh();
        return;
    }
    setBusy(true);
    auto unlock = m_actions.unlock;
    deliver(QPointer(this), m_worker->submit([typed, unlock] { return LockedMeetingsEntry::attempt(typed, unlock); }),
            [](LockedMeetingsModel& model, const LockedMeetingsEntry::Attempt& attempt) { model.finishAttempt(attempt); });
}

void LockedMeetingsModel::finishAttempt(const LockedMeetingsEntry::Attempt& attempt)
{
    m_problem = attempt.problem;
    setBusy(false);
    refresh();
    if (attempt.unlocked && m_actions.onUnlocked) {
        m_actions.onUnlocked();
    }
}

void LockedMeetingsModel::setAside()
{
    if (m_busy || !m_shown.showsSetAside) {
        return;
    }
    setBusy(true);
    auto work = m_actions.setAside;
    deliver(QPointer(this), m_worker->submit([work] { return work(); }),
            [](LockedMeetingsModel& model, bool done) { model.finishSetAside(done); });
}

void LockedMeetingsModel::finishSetAside(bool setAside)
{
    setBusy(false);
    if (setAside && m_actions.onSetAside) {
        m_actions.onSetAside();
    }
}

void LockedMeetingsModel::restart()
{
    if (m_actions.onRestart) {
        m_actions.onRestart();
    }
}

void LockedMeetingsModel::quit()
{
    if (m_actions.onQuit) {
        m_actions.onQuit();
    }
}
