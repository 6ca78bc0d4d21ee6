#pragma once

#include "Meetings/Detail/TranscriptEditingRules.h"
#include "Meetings/UI/TranscriptEditActions.h"
#include "Support/UndoManager.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>


// The rename state of one transcript row and its popover.
class SpeakerRenameModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TranscriptEditActions* actions READ actions WRITE setActions NOTIFY stateChanged)
    Q_PROPERTY(UndoManager* undoManager READ undoManager WRITE setUndoManager NOTIFY stateChanged)
    Q_PROPERTY(QString originalName READ originalName WRITE setOriginalName NOTIFY stateChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY stateChanged)
    Q_PROPERTY(bool showsPopover READ showsPopover NOTIFY stateChanged)
    Q_PROPERTY(bool isRenaming READ isRenaming NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool canRename READ canRename NOTIFY stateChanged)

public:
    explicit SpeakerRenameModel(QObject* parent = nullptr);

    TranscriptEditActions* actions() const { return m_actions; }
    void setActions(TranscriptEditActions* actions) { m_actions = actions; }
    UndoManager* undoManager() const { return m_undoManager; }
    void setUndoManager(UndoManager* undoManager) { m_undoManager = undoManager; }
    QString originalName() const { return m_originalName; }
    void setOriginalName(const QString& name);
    QString draft() const { return QString::fromStdString(m_state.draft); }
    void setDraft(const QString& draft);
    bool showsPopover() const noexcept { return m_state.showsPopover; }
    bool isRenaming() const noexcept { return m_state.isRenaming; }
    QString errorMessage() const { return QString::fromStdString(m_state.error.value_or(std::string())); }
    bool canRename() const;

    Q_INVOKABLE void open();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void rename();
    Q_INVOKABLE void editAll();

Q_SIGNALS:
    void stateChanged();
    void editAllRequested();

private:
    static QCoro::Task<void> run(QPointer<SpeakerRenameModel> self, QPointer<TranscriptEditActions> actions,
                                 QPointer<UndoManager> undoManager, std::string from, std::string to);
    void apply(TranscriptSpeakerRenameState next);

    QPointer<TranscriptEditActions> m_actions;
    QPointer<UndoManager> m_undoManager;
    QString m_originalName;
    TranscriptSpeakerRenameState m_state;
};
