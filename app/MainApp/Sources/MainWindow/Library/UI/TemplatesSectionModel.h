#pragma once

#include "MainWindow/Library/TemplatesSectionState.h"
#include "Support/UndoManager.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>

#include "MainWindow/Library/UI/LibraryContext.h"
class ProtocolTemplateStore;

// The Templates section of one workspace: made by its view, it builds its own template store
// and keeps selection, inspector and deletion; the view draws what it exposes.
class TemplatesSectionModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(LibraryContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(UndoManager* undoManager READ undoManager WRITE setUndoManager NOTIFY undoManagerChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY listChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY listChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY listChanged)
    Q_PROPERTY(QString contentKind READ contentKind NOTIFY listChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY listChanged)
    Q_PROPERTY(QString emptySymbol READ emptySymbol NOTIFY listChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY listChanged)
    Q_PROPERTY(bool isMutating READ isMutating NOTIFY busyChanged)
    Q_PROPERTY(QString selection READ selection NOTIFY stateChanged)
    Q_PROPERTY(QString editorKind READ editorKind NOTIFY stateChanged)
    Q_PROPERTY(bool canAdd READ notBusy NOTIFY footerChanged)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY footerChanged)
    Q_PROPERTY(bool canDuplicate READ canDuplicate NOTIFY footerChanged)
    Q_PROPERTY(QString deleteHelp READ deleteHelp NOTIFY footerChanged)
    Q_PROPERTY(QString duplicateHelp READ duplicateHelp NOTIFY footerChanged)
    Q_PROPERTY(bool deletionPresented READ deletionPresented NOTIFY stateChanged)
    Q_PROPERTY(QString deletionTitle READ deletionTitle NOTIFY stateChanged)
    Q_PROPERTY(bool failurePresented READ failurePresented NOTIFY failureChanged)
    Q_PROPERTY(QString failureTitle READ failureTitle NOTIFY failureChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureChanged)

public:
    explicit TemplatesSectionModel(QObject* parent = nullptr);
    ~TemplatesSectionModel() override;

    void classBegin() override {}
    void componentComplete() override;

    LibraryContext* context() const { return m_context; }
    void setContext(LibraryContext* context);
    UndoManager* undoManager() const { return m_undoManager; }
    void setUndoManager(UndoManager* manager);

    QString searchText() const;
    void setSearchText(const QString& text);
    QString summary() const;
    QVariantList rows() const;
    QString contentKind() const;
    QString emptyTitle() const;
    QString emptySymbol() const;
    QString emptyMessage() const;
    bool isMutating() const;
    bool notBusy() const;
    QString selection() const { return QString::fromStdString(m_state.selection.value_or("")); }
    QString editorKind() const;
    bool canDelete() const;
    bool canDuplicate() const;
    QString deleteHelp() const;
    QString duplicateHelp() const;
    bool deletionPresented() const { return m_state.deletionTarget.has_value(); }
    QString deletionTitle() const;
    bool failurePresented() const;
    QString failureTitle() const;
    QString failureMessage() const;

    const std::optional<TemplateEditorPresentation>& editor() const noexcept { return m_state.editor; }
    const std::vector<ProtocolTemplate>& loadedTemplates() const;
    const std::string& basePrompt() const;
    ProtocolTemplateStore* store() const noexcept { return m_store.get(); }

    Q_INVOKABLE void selectRow(const QString& id);
    Q_INVOKABLE void closeInspector();
    Q_INVOKABLE void beginAdd();
    Q_INVOKABLE void cancelAdd();
    Q_INVOKABLE void duplicate(const QString& id);
    Q_INVOKABLE void toggleEnabled(const QString& id);
    Q_INVOKABLE void toggleAutoDetect(const QString& id);
    Q_INVOKABLE void requestDelete(const QString& id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void dismissDelete();
    Q_INVOKABLE void dismissFailure();
    Q_INVOKABLE bool isBuiltIn(const QString& id) const;

    void commit(TemplateCommitRequest request);
    void add(TemplateDraft draft);
    void duplicateShown();

Q_SIGNALS:
    void contextChanged();
    void undoManagerChanged();
    void listChanged();
    void busyChanged();
    void stateChanged();
    // The footer's enabled states and help, which also follow the store's work.
    void footerChanged();
    void failureChanged();
    void editorChanged();

private:
    void build();
    void apply(TemplatesSectionState next);
    std::optional<ProtocolTemplate> visibleTemplate(const QString& id) const;

    static QCoro::Task<> runReload(QPointer<TemplatesSectionModel> self);
    static QCoro::Task<> runDuplicate(QPointer<TemplatesSectionModel> self, ProtocolTemplate source);
    static QCoro::Task<> runFlag(QPointer<TemplatesSectionModel> self, ProtocolTemplate t, bool enabledSwitch);
    static QCoro::Task<> runCommit(QPointer<TemplatesSectionModel> self, TemplateCommitRequest request);
    static QCoro::Task<> runAdd(QPointer<TemplatesSectionModel> self, TemplateDraft draft);
    static QCoro::Task<> runDelete(QPointer<TemplatesSectionModel> self, ProtocolTemplate target);

    QPointer<LibraryContext> m_context;
    QPointer<UndoManager> m_undoManager;
    std::unique_ptr<ProtocolTemplateStore> m_store;
    TemplatesSectionState m_state;
    bool m_completed = false;
};
