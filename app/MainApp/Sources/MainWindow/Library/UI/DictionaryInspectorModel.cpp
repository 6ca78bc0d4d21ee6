#include "MainWindow/Library/UI/DictionaryInspectorModel.h"

#include "Cleanup/TerminologyStore.h"
#include "MainWindow/Library/UI/DictionarySectionModel.h"

namespace {

std::optional<DictionaryDraftField> fieldNamed(const QString& name)
{
    if (name == QStringLiteral("correctForm")) return DictionaryDraftField::correctForm;
    if (name == QStringLiteral("recognizedSpellings")) return DictionaryDraftField::recognizedSpellings;
    return std::nullopt;
}

}  // namespace

DictionaryInspectorModel::DictionaryInspectorModel(QObject* parent)
    : QObject(parent)
{
}

DictionaryInspectorModel::~DictionaryInspectorModel() = default;

void DictionaryInspectorModel::setSection(DictionarySectionModel* section)
{
    if (m_section == section) return;
    if (m_section) m_section->disconnect(this);
    m_section = section;
    if (m_section) {
        m_shown = m_section->editor().value_or(DictionaryEditorPresentation {});
        m_state = DictionaryInspectorState::start(m_shown);
        connect(m_section, &DictionarySectionModel::editorChanged, this, &DictionaryInspectorModel::presentationChanged);
        connect(m_section, &DictionarySectionModel::listChanged, this, &DictionaryInspectorModel::draftChanged);
        connect(m_section, &DictionarySectionModel::busyChanged, this, &DictionaryInspectorModel::draftChanged);
    }
    Q_EMIT sectionChanged();
    Q_EMIT draftChanged();
}

void DictionaryInspectorModel::presentationChanged()
{
    if (!m_section || m_gone) return;
    // Closing the pane is the view's disappearance, which commits on its own.
    if (!m_section->editor()) return;
    const auto next = *m_section->editor();
    const auto previous = std::exchange(m_shown, next);
    send(m_state.presentationChanged(previous, next));
    Q_EMIT draftChanged();
}

void DictionaryInspectorModel::send(std::optional<DictionaryCommitRequest> request)
{
    if (request && m_section) m_section->commit(std::move(*request));
}

void DictionaryInspectorModel::setCorrectForm(const QString& text)
{
    const auto value = text.toStdString();
    if (value == m_state.draft.canonicalText) return;
    m_state.draft.canonicalText = value;
    Q_EMIT draftChanged();
}

void DictionaryInspectorModel::setSpellings(const QString& text)
{
    const auto value = text.toStdString();
    if (value == m_state.draft.variantsText) return;
    m_state.draft.variantsText = value;
    Q_EMIT draftChanged();
}

std::optional<DictionaryDraftProblem> DictionaryInspectorModel::problem(DictionaryDraftField field) const
{
    if (!m_section) return std::nullopt;
    return m_state.problem(field, m_shown, m_section->loadedEntries());
}

QString DictionaryInspectorModel::correctFormProblem() const
{
    const auto found = problem(DictionaryDraftField::correctForm);
    return found ? QString::fromStdString(found->message) : QString();
}

QString DictionaryInspectorModel::correctFormFooter() const
{
    const auto found = problem(DictionaryDraftField::correctForm);
    if (found && found->detail) return QString::fromStdString(*found->detail);
    return QStringLiteral("How the term appears in transcripts and summaries.");
}

QString DictionaryInspectorModel::spellingsProblem() const
{
    const auto found = problem(DictionaryDraftField::recognizedSpellings);
    return found ? QString::fromStdString(found->message) : QString();
}

QString DictionaryInspectorModel::spellingsFooter() const
{
    const auto found = problem(DictionaryDraftField::recognizedSpellings);
    if (found && found->detail) return QString::fromStdString(*found->detail);
    return QStringLiteral("Recognized spellings, one per line. Each is replaced by the correct form.");
}

bool DictionaryInspectorModel::isApplied() const
{
    return m_state.isApplied(m_shown);
}

QString DictionaryInspectorModel::appliedFooter() const
{
    return isApplied() ? QStringLiteral("Applied to future transcripts.")
                       : QStringLiteral("Kept, but not applied to future transcripts.");
}

bool DictionaryInspectorModel::canAdd() const
{
    return m_section && m_state.canAdd(m_section->isMutating(), m_section->loadedEntries());
}

bool DictionaryInspectorModel::isSaving() const
{
    return m_section && m_section->isMutating();
}

void DictionaryInspectorModel::focusField(const QString& field)
{
    send(m_state.focusChanged(fieldNamed(field)));
}

void DictionaryInspectorModel::submitCorrectForm()
{
    send(m_state.commit({DictionaryDraftField::correctForm}));
}

void DictionaryInspectorModel::setApplied(bool applied)
{
    if (!m_shown.editing) {
        if (m_state.draft.isEnabled == applied) return;
        m_state.draft.isEnabled = applied;
        Q_EMIT draftChanged();
        return;
    }
    if (m_section) m_section->setEnabledOfShown(applied);
}

void DictionaryInspectorModel::add()
{
    if (!m_shown.editing && canAdd()) m_section->add(m_state.draft);
}

void DictionaryInspectorModel::cancelAdd()
{
    if (m_section) m_section->cancelAdd();
}

void DictionaryInspectorModel::disappear()
{
    if (m_gone) return;
    m_gone = true;
    send(m_state.commit({DictionaryDraftField::correctForm, DictionaryDraftField::recognizedSpellings}));
}
