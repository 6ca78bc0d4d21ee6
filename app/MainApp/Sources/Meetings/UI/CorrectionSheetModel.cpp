#include "Meetings/UI/CorrectionSheetModel.h"

#include "Meetings/UI/TranscriptEditActions.h"
#include "Meetings/UI/TranscriptTabModel.h"
#include "Support/UndoManager.h"

#include <QVariantMap>

CorrectionSheetModel::CorrectionSheetModel(QObject* parent) : QObject(parent)
{
    connect(&m_coordinator, &TerminologySuggestionCoordinator::textChanged, this, &CorrectionSheetModel::stateChanged);
}

const MeetingDetailContent::Turn* CorrectionSheetModel::turn() const
{
    if (!m_tab || !m_selection) {
        return nullptr;
    }
    for (const auto& turn : m_tab->content().turns) {
        if (turn.id == m_selection->turnIndex) {
            return &turn;
        }
    }
    return nullptr;
}

bool CorrectionSheetModel::open(const QVariant& selection)
{
    const QVariantMap map = selection.toMap();
    if (map.isEmpty() || !m_tab) {
        return false;
    }
    m_selection = TranscriptTurnTextSelection {map.value("turnIndex").toLongLong(), map.value("text").toString().toStdString(),
                                               map.value("begin").toLongLong(), map.value("end").toLongLong()};
    const auto* shown = turn();
    if (!shown) {
        m_selection.reset();
        return false;
    }
    m_inputs = TranscriptCorrectionSheetInputs::from(*shown, *m_selection);
    m_remember = true;
    m_all = true;
    m_saving = false;
    m_error.clear();
    m_coordinator.setSelectedText(QString::fromStdString(m_inputs.recognizedText));
    if (m_sourceFactory) {
        m_coordinator.replaceSuggestionSourceIfNeeded(m_sourceFactory());
    }
    m_coordinator.setText(QString::fromStdString(m_inputs.initialCorrectedText));
    Q_EMIT stateChanged();
    return true;
}

void CorrectionSheetModel::cancel()
{
    m_selection.reset();
    m_error.clear();
    m_saving = false;
    Q_EMIT stateChanged();
}

void CorrectionSheetModel::setRememberForFuture(bool remember)
{
    if (remember != m_remember) {
        m_remember = remember;
        Q_EMIT stateChanged();
    }
}

void CorrectionSheetModel::setCorrectsAllMatches(bool all)
{
    if (all != m_all) {
        m_all = all;
        Q_EMIT stateChanged();
    }
}

int CorrectionSheetModel::matchCount() const
{
    if (!m_tab || !m_selection) {
        return 0;
    }
    return TranscriptCorrectionSubmission::matchCount(m_tab->content().turns, *m_selection,
                                                      m_coordinator.text().toStdString());
}

QString CorrectionSheetModel::allMatchesTitle() const
{
    return QString::fromStdString(TranscriptCorrectionSubmission::allMatchesTitle(matchCount()));
}

bool CorrectionSheetModel::canSubmit() const
{
    return !m_saving
        && TranscriptCorrectionSubmission::canSubmit(m_coordinator.text().toStdString(), m_inputs.currentVisibleText);
}

void CorrectionSheetModel::save()
{
    if (!m_selection || !canSubmit()) {
        return;
    }
    auto command = TranscriptCorrectionSubmission::command(m_coordinator.text().toStdString(), m_remember, m_all,
                                                           matchCount());
    m_saving = true;
    Q_EMIT stateChanged();
    run(this, *m_selection, std::move(command));
}

QCoro::Task<void> CorrectionSheetModel::run(QPointer<CorrectionSheetModel> self, TranscriptTurnTextSelection selection,
                                            TranscriptCorrectionCommand command)
{
    std::optional<QString> failure = QStringLiteral("This meeting is no longer available.");
    if (self->m_actions) {
        auto correcting = self->m_actions->correct(std::move(selection), std::move(command), self->m_undoManager);
        failure = co_await correcting;
    }
    if (!self) {
        co_return;
    }
    self->m_saving = false;
    if (failure) {
        self->m_error = *failure;
    } else {
        self->m_selection.reset();
        self->m_error.clear();
    }
    Q_EMIT self->stateChanged();
}
