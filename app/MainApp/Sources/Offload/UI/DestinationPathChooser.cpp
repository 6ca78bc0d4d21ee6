#include "Offload/UI/DestinationPathChooser.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

DestinationPathChooser::DestinationPathChooser(QObject* parent)
    : QObject(parent)
{
}

DestinationPathChooser::~DestinationPathChooser() = default;

void DestinationPathChooser::setFolders(bool folders)
{
    if (folders == m_folders) return;
    m_folders = folders;
    m_dialog.reset();
    Q_EMIT foldersChanged();
}

void DestinationPathChooser::setTitle(const QString& title)
{
    if (title == m_title) return;
    m_title = title;
    if (m_dialog) m_dialog->setWindowTitle(title);
    Q_EMIT titleChanged();
}

void DestinationPathChooser::open()
{
    // Widgets need a QApplication; without one there is nothing to open.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (!m_dialog) {
        m_dialog = std::make_unique<QFileDialog>();
        m_dialog->setOption(QFileDialog::DontUseNativeDialog);
        m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
        m_dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
        if (m_folders) {
            m_dialog->setFileMode(QFileDialog::Directory);
            m_dialog->setOption(QFileDialog::ShowDirsOnly);
            m_dialog->setDirectory(QDir::homePath());
        } else {
            m_dialog->setFileMode(QFileDialog::ExistingFile);
            m_dialog->setFilter(QDir::AllEntries | QDir::AllDirs | QDir::NoDot | QDir::Hidden | QDir::System);
            const QString keys = QDir::homePath() + QStringLiteral("/.ssh");
            m_dialog->setDirectory(QDir(keys).exists() ? keys : QDir::homePath());
        }
        connect(m_dialog.get(), &QFileDialog::fileSelected, this, [this](const QString& path) {
            if (!path.isEmpty()) Q_EMIT chosen(QDir::cleanPath(path));
        });
    }
    m_dialog->setWindowTitle(m_title);
    m_dialog->open();
}
