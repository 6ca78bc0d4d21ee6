#pragma once

#include "MainWindow/Workspaces/WorkspaceEditor.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The new-or-rename sheet while it is open: the presentation, the draft and the host's last
// error. The host saves on confirm and closes the sheet itself.
class WorkspaceEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by its host")
    Q_PROPERTY(QString title READ title NOTIFY presentationChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY presentationChanged)
    Q_PROPERTY(QString shortcutLine READ shortcutLine NOTIFY presentationChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY draftChanged)
    Q_PROPERTY(QString colorName READ colorName NOTIFY draftChanged)
    Q_PROPERTY(QString colorCode READ colorCode NOTIFY draftChanged)
    Q_PROPERTY(QString initials READ initials NOTIFY draftChanged)
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY draftChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QVariantList colors READ colors CONSTANT)

public:
    using Confirm = std::function<void(const WorkspaceDraft&)>;
    WorkspaceEditorModel(WorkspaceEditorPresentation presentation, Confirm confirm, std::function<void()> cancel,
                         QObject* parent = nullptr);

    const WorkspaceEditorPresentation& presentation() const noexcept { return m_presentation; }
    // A new presentation while the sheet shows starts the draft over.
    void present(WorkspaceEditorPresentation presentation);
    const WorkspaceDraft& draft() const noexcept { return m_draft; }
    void setError(QString error);

    QString title() const { return QString::fromStdString(m_presentation.title()); }
    QString confirmTitle() const { return QString::fromStdString(m_presentation.confirmTitle()); }
    QString shortcutLine() const { return QString::fromStdString(m_presentation.shortcutLine().value_or("")); }
    QString name() const { return QString::fromStdString(m_draft.name); }
    void setName(const QString& name);
    QString colorName() const;
    QString colorCode() const;
    QString initials() const { return QString::fromStdString(WorkspaceEditorRules::badgeInitials(m_draft)); }
    bool canConfirm() const { return WorkspaceEditorRules::canConfirm(m_draft); }
    QString error() const { return m_error; }
    QVariantList colors() const;

    Q_INVOKABLE void chooseColor(const QString& name);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void presentationChanged();
    void draftChanged();
    void errorChanged();

private:
    WorkspaceEditorPresentation m_presentation;
    WorkspaceDraft m_draft;
    QString m_error;
    Confirm m_confirm;
    std::function<void()> m_cancel;
};
