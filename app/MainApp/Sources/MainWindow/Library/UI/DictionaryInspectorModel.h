#pragma once

#include "MainWindow/Library/DictionarySectionState.h"
#include "MainWindow/Library/UI/DictionarySectionModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>



// The term inspector's draft while its view lives. It commits the field that loses focus, the
// correct form on Return, both fields when the view goes away and when the section shows
// another term; its host saves what has no problem.
class DictionaryInspectorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DictionarySectionModel* section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(QString correctForm READ correctForm WRITE setCorrectForm NOTIFY draftChanged)
    Q_PROPERTY(QString spellings READ spellings WRITE setSpellings NOTIFY draftChanged)
    Q_PROPERTY(bool isAdding READ isAdding NOTIFY draftChanged)
    Q_PROPERTY(QString correctFormProblem READ correctFormProblem NOTIFY draftChanged)
    Q_PROPERTY(QString correctFormFooter READ correctFormFooter NOTIFY draftChanged)
    Q_PROPERTY(QString spellingsProblem READ spellingsProblem NOTIFY draftChanged)
    Q_PROPERTY(QString spellingsFooter READ spellingsFooter NOTIFY draftChanged)
    Q_PROPERTY(bool isApplied READ isApplied NOTIFY draftChanged)
    Q_PROPERTY(QString appliedFooter READ appliedFooter NOTIFY draftChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY draftChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY draftChanged)

public:
    explicit DictionaryInspectorModel(QObject* parent = nullptr);
    ~DictionaryInspectorModel() override;

    DictionarySectionModel* section() const { return m_section; }
    void setSection(DictionarySectionModel* section);

    QString correctForm() const { return QString::fromStdString(m_state.draft.canonicalText); }
    void setCorrectForm(const QString& text);
    QString spellings() const { return QString::fromStdString(m_state.draft.variantsText); }
    void setSpellings(const QString& text);
    bool isAdding() const { return !m_shown.editing; }
    QString correctFormProblem() const;
    QString correctFormFooter() const;
    QString spellingsProblem() const;
    QString spellingsFooter() const;
    bool isApplied() const;
    QString appliedFooter() const;
    bool canAdd() const;
    bool isSaving() const;

    const DictionaryInspectorState& state() const noexcept { return m_state; }

    // "correctForm", "recognizedSpellings" or empty for none.
    Q_INVOKABLE void focusField(const QString& field);
    Q_INVOKABLE void submitCorrectForm();
    Q_INVOKABLE void setApplied(bool applied);
    Q_INVOKABLE void add();
    Q_INVOKABLE void cancelAdd();
    // The view goes away: both fields go to the term shown.
    Q_INVOKABLE void disappear();

Q_SIGNALS:
    void sectionChanged();
    void draftChanged();

private:
    void presentationChanged();
    void send(std::optional<DictionaryCommitRequest> request);
    std::optional<DictionaryDraftProblem> problem(DictionaryDraftField field) const;

    QPointer<DictionarySectionModel> m_section;
    DictionaryEditorPresentation m_shown;
    DictionaryInspectorState m_state;
    bool m_gone = false;
};
