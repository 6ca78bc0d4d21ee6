#pragma once

#include "MainWindow/AddMeetingDraft.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QObject;

// The Add Meeting sheet of one request: the draft, the probe results in list order, and the
// texts that follow from them. Main thread; probes run on a worker, one at a time.
class AddMeetingSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the main window")
    Q_PROPERTY(QString requestID READ requestID CONSTANT)
    Q_PROPERTY(QString header READ header NOTIFY presentationChanged)
    Q_PROPERTY(QString filesLabel READ filesLabel NOTIFY presentationChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY presentationChanged)
    Q_PROPERTY(QString titlePlaceholder READ titlePlaceholder NOTIFY presentationChanged)
    Q_PROPERTY(bool titleEnabled READ titleEnabled NOTIFY presentationChanged)
    Q_PROPERTY(QString titleCaption READ titleCaption NOTIFY presentationChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY presentationChanged)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY presentationChanged)
    Q_PROPERTY(bool showsDropBox READ showsDropBox NOTIFY presentationChanged)
    Q_PROPERTY(bool filesScroll READ filesScroll NOTIFY presentationChanged)
    Q_PROPERTY(QVariantList files READ files NOTIFY filesChanged)
    Q_PROPERTY(QVariantList workspaces READ workspaces CONSTANT)
    Q_PROPERTY(int workspaceIndex READ workspaceIndex WRITE setWorkspaceIndex NOTIFY draftChanged)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY draftChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY draftChanged)
    Q_PROPERTY(bool wasAbsent READ wasAbsent WRITE setWasAbsent NOTIFY draftChanged)
    Q_PROPERTY(bool deleteOriginals READ deleteOriginals WRITE setDeleteOriginals NOTIFY draftChanged)
    Q_PROPERTY(bool ffmpegAvailable READ ffmpegAvailable CONSTANT)
    // The file chooser's title and its one filter of the accepted types.
    Q_PROPERTY(QString chooserTitle READ chooserTitle CONSTANT)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    // Whether the last probing task has finished (tests and screenshots wait for it).
    Q_PROPERTY(bool probing READ probing NOTIFY filesChanged)

public:
    using Probe = std::function<AddMeetingFileInfo(const std::filesystem::path&)>;
    AddMeetingSheetModel(QString requestID, AddMeetingDraft initial, std::vector<WorkspaceRecord> workspaces,
                         bool ffmpegAvailable, Probe probe, QObject* parent = nullptr);
    ~AddMeetingSheetModel() override;

    QString requestID() const { return m_requestID; }
    const AddMeetingDraft& draft() const noexcept { return m_draft; }
    QString header() const { return QString::fromStdString(m_shown.header); }
    QString filesLabel() const { return QString::fromStdString(m_shown.filesLabel); }
    QString summary() const { return QString::fromStdString(m_shown.summary); }
    QString titlePlaceholder() const { return QString::fromStdString(m_shown.titlePlaceholder); }
    bool titleEnabled() const noexcept { return m_shown.titleEnabled; }
    QString titleCaption() const { return QString::fromStdString(m_shown.titleCaption); }
    QString confirmTitle() const { return QString::fromStdString(m_shown.confirmTitle); }
    bool confirmEnabled() const noexcept { return m_shown.confirmEnabled; }
    bool showsDropBox() const noexcept { return m_shown.showsDropBox; }
    bool filesScroll() const noexcept { return m_shown.filesScroll; }
    QVariantList files() const;
    QVariantList workspaces() const;
    int workspaceIndex() const;
    void setWorkspaceIndex(int index);
    QString workspaceName() const;
    QString title() const { return QString::fromStdString(m_draft.title); }
    void setTitle(const QString& title);
    bool wasAbsent() const noexcept { return m_draft.wasAbsent; }
    void setWasAbsent(bool value);
    bool deleteOriginals() const noexcept { return m_draft.deleteOriginals; }
    void setDeleteOriginals(bool value);
    bool ffmpegAvailable() const noexcept { return m_ffmpegAvailable; }
    bool probing() const noexcept { return m_probing; }
    QString chooserTitle() const { return QStringLiteral("Select Audio or Video Files"); }
    QStringList nameFilters() const;

    // The workspace name the chooser shows, only when there is a choice of workspaces.
    Q_INVOKABLE QString chooserWorkspaceName() const;
    // From the chooser or an accepted drop; listed files are not added again.
    Q_INVOKABLE void addFiles(const QList<QUrl>& urls);
    Q_INVOKABLE void removeFile(const QUrl& url);
    // The sheet's own drop area: files join the draft only when the whole drop is acceptable.
    Q_INVOKABLE bool dropFiles(const QList<QUrl>& urls);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void presentationChanged();
    void filesChanged();
    void draftChanged();
    void confirmed(const AddMeetingDraft& draft);
    void cancelled();

private:
    void apply();
    void restartProbing();
    static QCoro::Task<> runProbes(QPointer<AddMeetingSheetModel> self, std::uint64_t generation);
    std::optional<std::string> draftWorkspaceName() const;

    QString m_requestID;
    AddMeetingDraft m_draft;
    std::vector<WorkspaceRecord> m_workspaces;
    bool m_ffmpegAvailable = false;
    Probe m_probe;
    AddMeetingSheetPresentation m_shown;
    std::map<std::filesystem::path, AddMeetingFileInfo> m_infos;
    std::uint64_t m_probeGeneration = 0;
    bool m_probing = false;
};
