#include "MainWindow/Library/UI/TemplateInspectorModel.h"

#include "Protocol/Generation/ProtocolTemplateStore.h"

namespace {

std::optional<TemplateDraftField> templateFieldNamed(const QString& name)
{
    if (name == QStringLiteral("name")) return TemplateDraftField::name;
    if (name == QStringLiteral("description")) return TemplateDraftField::description;
    if (name == QStringLiteral("sections")) return TemplateDraftField::sections;
    return std::nullopt;
}

const std::set<TemplateDraftField> allFields {TemplateDraftField::name, TemplateDraftField::description,
                                              TemplateDraftField::sections};

}  // namespace

TemplateInspectorModel::TemplateInspectorModel(QObject* parent)
    : QObject(parent)
{
}

void TemplateInspectorModel::setSection(TemplatesSectionModel* section)
{
    if (m_section == section) return;
    if (m_section) m_section->disconnect(this);
    m_section = section;
    if (m_section) {
        m_shown = m_section->editor().value_or(TemplateEditorPresentation {});
        m_state = TemplateInspectorState::start(m_shown);
        connect(m_section, &TemplatesSectionModel::editorChanged, this, &TemplateInspectorModel::presentationChanged);
        connect(m_section, &TemplatesSectionModel::busyChanged, this, &TemplateInspectorModel::draftChanged);
    }
    Q_EMIT sectionChanged();
    Q_EMIT draftChanged();
}

void TemplateInspectorModel::presentationChanged()
{
    if (!m_section || m_gone || !m_section->editor()) return;
    const auto next = *m_section->editor();
    const auto previous = std::exchange(m_shown, next);
    send(m_state.presentationChanged(previous, next));
    Q_EMIT draftChanged();
}

void TemplateInspectorModel::send(std::optional<TemplateCommitRequest> request)
{
    if (request && m_section) m_section->commit(std::move(*request));
}

void TemplateInspectorModel::edit(std::string TemplateDraft::*field, const QString& text)
{
    auto value = text.toStdString();
    if (m_state.draft.*field == value) return;
    m_state.draft.*field = std::move(value);
    Q_EMIT draftChanged();
}

void TemplateInspectorModel::setName(const QString& text)
{
    edit(&TemplateDraft::name, text);
}

void TemplateInspectorModel::setTemplateDescription(const QString& text)
{
    edit(&TemplateDraft::templateDescription, text);
}

void TemplateInspectorModel::setSections(const QString& text)
{
    edit(&TemplateDraft::promptFragment, text);
}

QString TemplateInspectorModel::nameProblem() const
{
    const auto found = m_state.problem(TemplateDraftField::name, m_shown);
    return found ? QString::fromStdString(found->message) : QString();
}

QString TemplateInspectorModel::sectionsProblem() const
{
    const auto found = m_state.problem(TemplateDraftField::sections, m_shown);
    return found ? QString::fromStdString(found->message) : QString();
}

bool TemplateInspectorModel::canAdd() const
{
    return m_state.canAdd(isSaving());
}

bool TemplateInspectorModel::isSaving() const
{
    return m_section && m_section->isMutating();
}

void TemplateInspectorModel::setBaseExpanded(bool expanded)
{
    if (m_state.isBaseExpanded == expanded) return;
    m_state.isBaseExpanded = expanded;
    Q_EMIT draftChanged();
}

QString TemplateInspectorModel::basePrompt() const
{
    return m_section ? QString::fromStdString(m_section->basePrompt()) : QString();
}

QString TemplateInspectorModel::assembledLength() const
{
    const auto count = m_section ? TemplatePromptLength::assembledCount(m_section->basePrompt(), m_state.draft.promptFragment) : 0;
    return QStringLiteral("Assembled prompt \u2248 %1 characters").arg(count);
}

void TemplateInspectorModel::focusField(const QString& field)
{
    send(m_state.focusChanged(templateFieldNamed(field)));
}

void TemplateInspectorModel::submitName()
{
    send(m_state.commit({TemplateDraftField::name}));
}

void TemplateInspectorModel::duplicate()
{
    if (m_section) m_section->duplicateShown();
}

void TemplateInspectorModel::add()
{
    if (isAdding() && canAdd()) m_section->add(m_state.draft);
}

void TemplateInspectorModel::cancelAdd()
{
    if (m_section) m_section->cancelAdd();
}

void TemplateInspectorModel::disappear()
{
    if (m_gone) return;
    m_gone = true;
    send(m_state.commit(allFields));
}
