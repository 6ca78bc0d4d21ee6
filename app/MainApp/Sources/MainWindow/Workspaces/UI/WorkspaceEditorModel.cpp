#include "MainWindow/Workspaces/UI/WorkspaceEditorModel.h"

#include "MainWindow/Workspaces/UI/WorkspaceRows.h"

WorkspaceEditorModel::WorkspaceEditorModel(WorkspaceEditorPresentation presentation, Confirm confirm,
                                           std::function<void()> cancel, QObject* parent)
    : QObject(parent)
    , m_presentation(std::move(presentation))
    , m_draft(m_presentation.initialDraft())
    , m_confirm(std::move(confirm))
    , m_cancel(std::move(cancel))
{
}

void WorkspaceEditorModel::present(WorkspaceEditorPresentation presentation)
{
    if (presentation == m_presentation) return;
    m_presentation = std::move(presentation);
    m_draft = m_presentation.initialDraft();
    Q_EMIT presentationChanged();
    Q_EMIT draftChanged();
}

void WorkspaceEditorModel::setError(QString error)
{
    if (error == m_error) return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void WorkspaceEditorModel::setName(const QString& name)
{
    const auto value = name.toStdString();
    if (value == m_draft.name) return;
    m_draft.name = value;
    Q_EMIT draftChanged();
}

QString WorkspaceEditorModel::colorName() const
{
    const auto name = toString(m_draft.color);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

QString WorkspaceEditorModel::colorCode() const
{
    return WorkspaceRows::colorCode(m_draft.color);
}

QVariantList WorkspaceEditorModel::colors() const
{
    QVariantList list;
    for (const auto color : {WorkspaceColor::blue, WorkspaceColor::teal, WorkspaceColor::purple, WorkspaceColor::coral,
                             WorkspaceColor::pink, WorkspaceColor::amber, WorkspaceColor::graphite}) {
        const auto name = toString(color);
        list << QVariantMap {{QStringLiteral("name"), QString::fromLatin1(name.data(), qsizetype(name.size()))},
                             {QStringLiteral("code"), WorkspaceRows::colorCode(color)}};
    }
    return list;
}

void WorkspaceEditorModel::chooseColor(const QString& name)
{
    const auto color = workspaceColorFromString(name.toStdString());
    if (!color || *color == m_draft.color) return;
    m_draft.color = *color;
    Q_EMIT draftChanged();
}

void WorkspaceEditorModel::confirm()
{
    if (canConfirm() && m_confirm) m_confirm(m_draft);
}

void WorkspaceEditorModel::cancel()
{
    if (m_cancel) m_cancel();
}
