#include "Support/Platform/DesktopHandOff.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <memory>

std::string DesktopHandOffError::userMessage() const
{
    switch (kind) {
    case Kind::webPage:
        return "No web browser opened the page. It is at " + target + ".";
    case Kind::mail:
        return "No mail app opened a new message. Write to " + target + ".";
    case Kind::folder:
        return "No file manager opened the folder. It is " + target + ".";
    case Kind::file:
        return "Nothing opened the file. It is " + target + ".";
    }
    return {};
}

DesktopHandOffError DesktopHandOffError::about(const QUrl& url)
{
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
        return {Kind::mail, url.path().toStdString()};
    }
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        return {QFileInfo(path).isDir() ? Kind::folder : Kind::file, path.toStdString()};
    }
    return {Kind::webPage, url.toString().toStdString()};
}

namespace DesktopHandOff {

namespace {

// The type xdg-open looks a handler up for.
QString handlerType(const QUrl& url)
{
    if (url.isLocalFile()) {
        return QFileInfo(url.toLocalFile()).isDir() ? QStringLiteral("inode/directory") : QString();
    }
    return QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
}

// xdg-open succeeds as soon as it starts, also where no program is set for the address and
// nothing opens: ask the desktop's defaults first where they can be asked.
bool noHandlerSet(const QUrl& url)
{
    const QString type = handlerType(url);
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (type.isEmpty() || query.isEmpty()) {
        return false;  // left to the launch's own answer
    }
    const bool web = type == QLatin1String("x-scheme-handler/http") || type == QLatin1String("x-scheme-handler/https");
    if (web && qEnvironmentVariableIsSet("BROWSER")) {
        return false;
    }
    QProcess asking;
    asking.start(query, {QStringLiteral("query"), QStringLiteral("default"), type});
    if (!asking.waitForFinished(5000) || asking.exitCode() != 0) {
        return false;  // no answer is not a refusal
    }
    return asking.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace

std::expected<void, DesktopHandOffError> open(const QUrl& url)
{
    if (!url.isValid() || noHandlerSet(url)
        || !QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)})) {
        return std::unexpected(DesktopHandOffError::about(url));
    }
    return {};
}

void showItems(const std::vector<std::filesystem::path>& items, Failed failed)
{
    if (items.empty()) {
        return;
    }
    QStringList uris;
    for (const auto& item : items) {
        uris << QUrl::fromLocalFile(QString::fromStdString(item.string())).toString();
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << uris << QString();
    const std::filesystem::path folder = items.size() == 1 && std::filesystem::is_directory(items.front())
        ? items.front()
        : items.front().parent_path();
    // Asynchronous, so the interface never waits on a file manager that is slow to answer.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(QDBusConnection::sessionBus().asyncCall(call, 3000));
    QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished,
                     [folder, failed = std::move(failed)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         if (!finished->isError()) {
                             return;
                         }
                         auto opened = open(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
                         if (!opened && failed) {
                             failed(opened.error());
                         }
                     });
    watcher.release();  // deletes itself once answered
}

}  // namespace DesktopHandOff
