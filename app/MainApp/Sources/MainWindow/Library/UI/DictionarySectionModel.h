#pragma once

#include "MainWindow/Library/DictionarySectionState.h"
#include "MainWindow/Library/UI/DictionaryTermsModel.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/UndoManager.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>

#include "MainWindow/Library/UI/LibraryContext.h"
class TerminologyStore;


// The Dictionary section of one workspace: made by its view, it builds its own store from the
// library context and keeps the section's state; the view draws what it exposes.
class DictionarySectionModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(LibraryContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(UndoManager* undoManager READ undoManager WRITE setUndoManager NOTIFY undoManagerChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY listChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY listChanged)
    Q_PROPERTY(DictionaryTermsModel* rows READ rows CONSTANT)
    Q_PROPERTY(QVariantList entries READ allEntries NOTIFY listChanged)
    Q_PROPERTY(QString contentKind READ contentKind NOTIFY listChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY listChanged)
    Q_PROPERTY(QString emptySymbol READ emptySymbol NOTIFY listChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY listChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY busyChanged)
    Q_PROPERTY(bool isMutating READ isMutating NOTIFY busyChanged)
    Q_PROPERTY(QString selection READ selection NOTIFY stateChanged)
    Q_PROPERTY(QString editorKind READ editorKind NOTIFY stateChanged)
    Q_PROPERTY(QString editorID READ editorID NOTIFY stateChanged)
    Q_PROPERTY(bool canAddTerm READ canAddTerm NOTIFY footerChanged)
    Q_PROPERTY(bool canDeleteTerm READ canDeleteTerm NOTIFY footerChanged)
    Q_PROPERTY(QString deleteHelp READ deleteHelp NOTIFY footerChanged)
    Q_PROPERTY(bool deletionPresented READ deletionPresented NOTIFY stateChanged)
    Q_PROPERTY(QString deletionTitle READ deletionTitle NOTIFY stateChanged)
    Q_PROPERTY(bool failurePresented READ failurePresented NOTIFY failureChanged)
    Q_PROPERTY(QString failureTitle READ failureTitle NOTIFY failureChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureChanged)

public:
    explicit DictionarySectionModel(QObject* parent = nullptr);
    ~DictionarySectionModel() override;

    void classBegin() override {}
    void componentComplete() override;

    LibraryContext* context() const { return m_context; }
    void setContext(LibraryContext* context);
    UndoManager* undoManager() const { return m_undoManager; }
    void setUndoManager(UndoManager* manager);

    QString searchText() const;
    void setSearchText(const QString& text);
    QString summary() const;
    DictionaryTermsModel* rows() noexcept { return &m_rows; }
    QVariantList allEntries() const;
    QString contentKind() const;
    QString emptyTitle() const;
    QString emptySymbol() const;
    QString emptyMessage() const;
    bool isLoading() const;
    bool isMutating() const;
    QString selection() const { return QString::fromStdString(m_state.selection.value_or("")); }
    QString editorKind() const;
    QString editorID() const;
    bool canAddTerm() const;
    bool canDeleteTerm() const;
    QString deleteHelp() const;
    bool deletionPresented() const { return m_state.deletionTarget.has_value(); }
    QString deletionTitle() const;
    bool failurePresented() const;
    QString failureTitle() const;
    QString failureMessage() const;

    const DictionarySectionState& state() const noexcept { return m_state; }
    const std::optional<DictionaryEditorPresentation>& editor() const noexcept { return m_state.editor; }
    const std::vector<TerminologyEntryRow>& loadedEntries() const;
    TerminologyStore* store() const noexcept { return m_store.get(); }

    Q_INVOKABLE void selectRow(const QString& id);
    Q_INVOKABLE void closeInspector();
    Q_INVOKABLE void beginAdd();
    Q_INVOKABLE void cancelAdd();
    Q_INVOKABLE void togglePause(const QString& id);
    Q_INVOKABLE QString pauseTitle(const QString& id) const;
    Q_INVOKABLE void requestDelete(const QString& id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void dismissDelete();
    Q_INVOKABLE void dismissFailure();
    Q_INVOKABLE void reload();

    // From the inspector.
    void commit(DictionaryCommitRequest request);
    void setEnabledOfShown(bool flag);
    void add(DictionaryEntryDraft draft);
    // A request to show a term (user info "terminologyEntryID", "searchQuery").
    void showTerm(const NotificationUserInfo& info);

Q_SIGNALS:
    void contextChanged();
    void undoManagerChanged();
    void listChanged();
    void busyChanged();
    void stateChanged();
    // The footer's enabled states and help, which also follow the store's work.
    void footerChanged();
    void failureChanged();
    // The inspector's presentation changed (another term, add, or a new stored row).
    void editorChanged();

private:
    void build();
    void apply(DictionarySectionState next);
    void visibleEntriesChanged();
    void entriesChanged();
    std::optional<TerminologyEntryRow> visibleRow(const QString& id) const;

    static QCoro::Task<> runReload(QPointer<DictionarySectionModel> self);
    static QCoro::Task<> runSetEnabled(QPointer<DictionarySectionModel> self, std::string id, bool flag);
    static QCoro::Task<> runCommit(QPointer<DictionarySectionModel> self, DictionaryCommitRequest request);
    static QCoro::Task<> runAdd(QPointer<DictionarySectionModel> self, DictionaryEntryDraft draft);
    static QCoro::Task<> runDelete(QPointer<DictionarySectionModel> self, TerminologyEntryRow row);

    QPointer<LibraryContext> m_context;
    QPointer<UndoManager> m_undoManager;
    std::unique_ptr<TerminologyStore> m_store;
    DictionarySectionState m_state;
    DictionaryTermsModel m_rows;
    bool m_completed = false;
};
