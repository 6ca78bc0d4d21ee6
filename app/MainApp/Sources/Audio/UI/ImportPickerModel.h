#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

// The file picker for adding recordings as meetings: the accepted types, and the one-line
// summary of what a selection becomes, shown with Add and Cancel before anything is queued.
// A portal file dialog cannot host an accessory view, so the line follows the dialog.
class ImportPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY summaryChanged)

public:
    // `ffmpegAvailable` adds the containers only the external tool decodes.
    ImportPickerModel(std::optional<std::string> workspaceName, bool ffmpegAvailable, QObject* parent = nullptr);

    QString title() const { return QStringLiteral("Select Audio or Video Files"); }
    QStringList nameFilters() const { return m_nameFilters; }
    QString summary() const { return m_summary; }
    bool hasSelection() const noexcept { return !m_selection.isEmpty(); }

    // The dialog's selection changed (or it closed with these files).
    Q_INVOKABLE void setSelection(const QList<QUrl>& urls);
    // Add: the selection's files, as standardised local paths, go to `chosen`.
    Q_INVOKABLE void add();
    // Cancel in the dialog or on the summary line: nothing is queued.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void summaryChanged();
    void chosen(const QStringList& paths);
    void cancelled();

private:
    std::optional<std::string> m_workspaceName;
    QStringList m_nameFilters;
    QList<QUrl> m_selection;
    QString m_summary = QStringLiteral(" ");
};
