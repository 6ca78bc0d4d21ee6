#include "Settings/UI/ExecutableChooser.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

ExecutableChooser::ExecutableChooser(QObject* parent)
    : QObject(parent)
{
}

ExecutableChooser::~ExecutableChooser() = default;

void ExecutableChooser::setTitle(const QString& title)
{
    if (title == m_title) return;
    m_title = title;
    if (m_dialog) m_dialog->setWindowTitle(title);
    Q_EMIT titleChanged();
}

bool ExecutableChooser::isOpen() const
{
    return m_dialog && m_dialog->isVisible();
}

void ExecutableChooser::open(const QString& current)
{
    // Widgets need a QApplication; without one there is nothing to open.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (!m_dialog) {
        m_dialog = std::make_unique<QFileDialog>();
        m_dialog->setOption(QFileDialog::DontUseNativeDialog);
        m_dialog->setFileMode(QFileDialog::ExistingFile);
        m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
        m_dialog->setFilter(QDir::AllEntries | QDir::AllDirs | QDir::NoDot | QDir::Hidden | QDir::System);
        connect(m_dialog.get(), &QFileDialog::fileSelected, this, [this](const QString& path) {
            if (!path.isEmpty()) Q_EMIT chosen(QDir::cleanPath(path));
        });
        connect(m_dialog.get(), &QDialog::finished, this, &ExecutableChooser::isOpenChanged);
    }
    m_dialog->setWindowTitle(m_title);
    const QFileInfo info(current);
    m_dialog->setDirectory(info.isAbsolute() && info.dir().exists() ? info.absolutePath() : QDir::homePath());
    if (info.isAbsolute() && info.exists()) m_dialog->selectFile(info.absoluteFilePath());
    m_dialog->open();
    Q_EMIT isOpenChanged();
}

void ExecutableChooser::close()
{
    if (m_dialog && m_dialog->isVisible()) m_dialog->reject();
}
