#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QFileDialog;

// "Choose…" for an executable: Qt's own file dialog rather than the platform's, showing
// hidden files and folders, so a tool installed under ~/.local or a dot folder can be picked
// (the Qt Quick dialog cannot show them). Opens without blocking; `chosen` carries the path.
class ExecutableChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)

public:
    explicit ExecutableChooser(QObject* parent = nullptr);
    ~ExecutableChooser() override;

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    bool isOpen() const;

    // Starts in the folder of `current` when it is an absolute path, else in the home folder.
    Q_INVOKABLE void open(const QString& current = {});
    Q_INVOKABLE void close();

    // The dialog while open, for tests.
    QFileDialog* dialog() const noexcept { return m_dialog.get(); }

Q_SIGNALS:
    void titleChanged();
    void isOpenChanged();
    void chosen(const QString& path);

private:
    QString m_title;
    std::unique_ptr<QFileDialog> m_dialog;
};
