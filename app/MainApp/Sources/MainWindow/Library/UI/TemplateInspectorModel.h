#pragma once

#include "MainWindow/Library/TemplatesSectionState.h"
#include "MainWindow/Library/UI/TemplatesSectionModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// The template inspector's draft while its view lives: fields are committed as they are left,
// the name on Return, all three when the view goes away or another template is shown.
class TemplateInspectorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TemplatesSectionModel* section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY draftChanged)
    Q_PROPERTY(QString templateDescription READ templateDescription WRITE setTemplateDescription NOTIFY draftChanged)
    Q_PROPERTY(QString sections READ sections WRITE setSections NOTIFY draftChanged)
    Q_PROPERTY(bool isAdding READ isAdding NOTIFY draftChanged)
    Q_PROPERTY(bool isBuiltIn READ isBuiltIn NOTIFY draftChanged)
    Q_PROPERTY(QString nameProblem READ nameProblem NOTIFY draftChanged)
    Q_PROPERTY(QString sectionsProblem READ sectionsProblem NOTIFY draftChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY draftChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY draftChanged)
    Q_PROPERTY(bool isBaseExpanded READ isBaseExpanded WRITE setBaseExpanded NOTIFY draftChanged)
    Q_PROPERTY(QString basePrompt READ basePrompt CONSTANT)
    Q_PROPERTY(QString assembledLength READ assembledLength NOTIFY draftChanged)

public:
    explicit TemplateInspectorModel(QObject* parent = nullptr);

    TemplatesSectionModel* section() const { return m_section; }
    void setSection(TemplatesSectionModel* section);
    QString name() const { return QString::fromStdString(m_state.draft.name); }
    void setName(const QString& text);
    QString templateDescription() const { return QString::fromStdString(m_state.draft.templateDescription); }
    void setTemplateDescription(const QString& text);
    QString sections() const { return QString::fromStdString(m_state.draft.promptFragment); }
    void setSections(const QString& text);
    bool isAdding() const { return !m_shown.editing; }
    bool isBuiltIn() const { return m_shown.editing && m_shown.editing->isBuiltIn; }
    QString nameProblem() const;
    QString sectionsProblem() const;
    bool canAdd() const;
    bool isSaving() const;
    bool isBaseExpanded() const { return m_state.isBaseExpanded; }
    void setBaseExpanded(bool expanded);
    QString basePrompt() const;
    // "Assembled prompt ≈ 2024 characters"
    QString assembledLength() const;

    const TemplateInspectorState& state() const noexcept { return m_state; }

    // "name", "description", "sections" or empty for none.
    Q_INVOKABLE void focusField(const QString& field);
    Q_INVOKABLE void submitName();
    Q_INVOKABLE void duplicate();
    Q_INVOKABLE void add();
    Q_INVOKABLE void cancelAdd();
    Q_INVOKABLE void disappear();

Q_SIGNALS:
    void sectionChanged();
    void draftChanged();

private:
    void presentationChanged();
    void send(std::optional<TemplateCommitRequest> request);
    void edit(std::string TemplateDraft::*field, const QString& text);

    QPointer<TemplatesSectionModel> m_section;
    TemplateEditorPresentation m_shown;
    TemplateInspectorState m_state;
    bool m_gone = false;
};
