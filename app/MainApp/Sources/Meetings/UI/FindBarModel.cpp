#include "Meetings/UI/FindBarModel.h"

FindBarModel::FindBarModel(MeetingDocumentFindModel& model, QObject* parent) : QObject(parent), m_model(model)
{
    m_shown = FindBarPresentation::from(m_model);
    m_menu = FindMenuState::from(&m_model);
    m_last = snapshot();
}

FindBarModel::Snapshot FindBarModel::snapshot() const
{
    return {m_model.query(),
            m_model.correctForm(),
            m_model.isPresented,
            m_model.isCorrecting(),
            m_model.isCorrectionAvailable(),
            m_model.remembersCorrection,
            m_model.focusGeneration,
            m_model.correctFormFocusGeneration,
            m_model.matches(),
            m_model.currentMatchIndex(),
            FindBarPresentation::from(m_model)};
}

void FindBarModel::refresh()
{
    Snapshot now = snapshot();
    if (now == m_last) {
        return;
    }
    m_shown = now.shown;
    m_menu = FindMenuState::from(&m_model);
    m_last = std::move(now);
    Q_EMIT changed();
}

void FindBarModel::setQuery(const QString& query)
{
    m_model.setQuery(query.toStdString());
    refresh();
}

void FindBarModel::setPresented(bool presented)
{
    m_model.isPresented = presented;
    refresh();
}

void FindBarModel::setCorrectForm(const QString& text)
{
    m_model.setCorrectForm(text.toStdString());
    refresh();
}

void FindBarModel::setRemembersCorrection(bool remembers)
{
    m_model.remembersCorrection = remembers;
    refresh();
}

void FindBarModel::present()
{
    m_model.present();
    refresh();
}

void FindBarModel::requestCorrecting()
{
    m_model.requestCorrecting();
    refresh();
}

void FindBarModel::setCorrecting(bool correcting)
{
    m_model.setCorrecting(correcting);
    refresh();
}

void FindBarModel::next()
{
    m_model.next();
    refresh();
}

void FindBarModel::previous()
{
    m_model.previous();
    refresh();
}

void FindBarModel::step(bool backwards)
{
    backwards ? previous() : next();
}

void FindBarModel::close()
{
    m_model.isPresented = false;
    m_model.setCorrecting(false);
    refresh();
}

void FindBarModel::correct(bool all)
{
    runCorrection(this, all);
}

QCoro::Task<void> FindBarModel::runCorrection(QPointer<FindBarModel> self, bool all)
{
    if (!self || !self->m_store || !self->m_model.canApplyCorrection()) {
        co_return;
    }
    // The model marks itself busy at once, so Return pressed again meanwhile does nothing.
    auto correcting = MeetingFindCorrection::correct(self->m_model, all, self->m_store);
    self->refresh();
    co_await correcting;
    if (self) {
        self->refresh();
    }
}

bool FindBarModel::takesEscape(bool modifierHeld, bool windowActive, bool popupOrDialogOpen,
                               bool editableTextFocused) const
{
    return FindEscapeRule::takes(
        {m_model.isPresented, true, modifierHeld, windowActive, popupOrDialogOpen, editableTextFocused});
}
