#include "Support/Platform/FolderReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace FolderReveal {

namespace {

QString uri(const std::filesystem::path& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
}

void openWithDefaultHandler(const std::filesystem::path& folder)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(folder.string())});
}

}  // namespace

void showItems(const std::vector<std::filesystem::path>& items)
{
    if (items.empty()) {
        return;
    }
    QStringList uris;
    for (const auto& item : items) {
        uris << uri(item);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << uris << QString();
    const std::filesystem::path fallback = items.size() == 1 && std::filesystem::is_directory(items.front())
        ? items.front()
        : items.front().parent_path();
    // Asynchronous, so the interface never waits on a file manager that is slow to answer.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [fallback](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) {
            openWithDefaultHandler(fallback);
        }
        finished->deleteLater();
    });
}

void show(const std::filesystem::path& folder)
{
    showItems({folder});
}

}  // namespace FolderReveal
