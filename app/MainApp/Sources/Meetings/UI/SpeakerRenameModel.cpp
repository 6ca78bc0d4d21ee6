#include "Meetings/UI/SpeakerRenameModel.h"

#include "Meetings/UI/TranscriptEditActions.h"
#include "Support/UndoManager.h"

SpeakerRenameModel::SpeakerRenameModel(QObject* parent) : QObject(parent) {}

void SpeakerRenameModel::apply(TranscriptSpeakerRenameState next)
{
    if (next == m_state) {
        return;
    }
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

void SpeakerRenameModel::setOriginalName(const QString& name)
{
    if (name == m_originalName) {
        return;
    }
    m_originalName = name;
    Q_EMIT stateChanged();
}

void SpeakerRenameModel::setDraft(const QString& draft)
{
    auto next = m_state;
    next.draft = draft.toStdString();
    apply(std::move(next));
}

bool SpeakerRenameModel::canRename() const
{
    return TranscriptSpeakerRenameState::canRename(m_state.draft, m_originalName.toStdString(), m_state.isRenaming);
}

void SpeakerRenameModel::open()
{
    auto next = m_state;
    next.open(m_originalName.toStdString());
    apply(std::move(next));
}

void SpeakerRenameModel::cancel()
{
    auto next = m_state;
    next.close();
    apply(std::move(next));
}

void SpeakerRenameModel::editAll()
{
    cancel();
    Q_EMIT editAllRequested();
}

void SpeakerRenameModel::rename()
{
    // Return reaches here even while the button is disabled.
    if (!canRename()) {
        return;
    }
    auto next = m_state;
    if (!next.beginRename()) {
        return;
    }
    apply(next);
    run(this, m_actions, m_undoManager, m_originalName.toStdString(), m_state.draft);
}

QCoro::Task<void> SpeakerRenameModel::run(QPointer<SpeakerRenameModel> self, QPointer<TranscriptEditActions> actions,
                                          QPointer<UndoManager> undoManager, std::string from, std::string to)
{
    std::optional<QString> failure = QStringLiteral("This meeting is no longer available.");
    if (actions) {
        auto renaming = actions->renameSpeaker(std::move(from), std::move(to), undoManager);
        failure = co_await renaming;
    }
    if (!self) {
        co_return;
    }
    auto next = self->m_state;
    next.finishRename(failure ? std::optional(failure->toStdString()) : std::nullopt);
    self->apply(std::move(next));
}
