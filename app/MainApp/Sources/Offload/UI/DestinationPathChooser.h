#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QFileDialog;

// "Choose…" of the destination forms: Qt's own file dialog, which here needs no extra QML
// module and can show hidden files. A folder for a volume (new folders allowed), or a key file,
// starting in ~/.ssh. Opens without blocking; `chosen` carries the path as it is on disk.
class DestinationPathChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool folders READ folders WRITE setFolders NOTIFY foldersChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)

public:
    explicit DestinationPathChooser(QObject* parent = nullptr);
    ~DestinationPathChooser() override;

    bool folders() const { return m_folders; }
    void setFolders(bool folders);
    QString title() const { return m_title; }
    void setTitle(const QString& title);

    Q_INVOKABLE void open();
    QFileDialog* dialog() const noexcept { return m_dialog.get(); }

Q_SIGNALS:
    void foldersChanged();
    void titleChanged();
    void chosen(const QString& path);

private:
    bool m_folders = true;
    QString m_title;
    std::unique_ptr<QFileDialog> m_dialog;
};
