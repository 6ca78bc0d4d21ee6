#include "Support/Platform/DesktopHandOff.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include <chrono>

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

constexpr std::chrono::milliseconds askingTimeout {5000};

// The type xdg-open looks a handler up for.
QString handlerType(const QUrl& url)
{
    if (url.isLocalFile()) {
        return QFileInfo(url.toLocalFile()).isDir() ? QStringLiteral("inode/directory") : QString();
    }
    return QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
}

// Started detached: xdg-open's own exit says nothing about whether anything opened.
void launch(const QUrl& url, const Failed& failed)
{
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}) && failed) {
        failed(DesktopHandOffError::about(url));
    }
}

}  // namespace

void open(const QUrl& url, Failed failed)
{
    if (!url.isValid()) {
        if (failed) failed(DesktopHandOffError::about(url));
        return;
    }
    // xdg-open succeeds as soon as it starts, also where no program is set for the address and
    // nothing opens: ask the desktop's defaults first where they can be asked.
    const QString type = handlerType(url);
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    const bool web = type == QLatin1String("x-scheme-handler/http") || type == QLatin1String("x-scheme-handler/https");
    if (type.isEmpty() || query.isEmpty() || (web && qEnvironmentVariableIsSet("BROWSER"))) {
        launch(url, failed);
        return;
    }
    // Asked without waiting: the interface never stops on a slow desktop.
    auto owned = std::make_unique<QProcess>();
    QProcess* asking = owned.release();  // deletes itself once answered
    QObject::connect(asking, &QProcess::finished, asking,
                     [asking, url, failed](int exitCode, QProcess::ExitStatus status) {
                         asking->deleteLater();
                         const bool noHandler = status == QProcess::NormalExit && exitCode == 0
                             && asking->readAllStandardOutput().trimmed().isEmpty();
                         if (noHandler) {
                             if (failed) failed(DesktopHandOffError::about(url));
                             return;
                         }
                         launch(url, failed);  // no answer is not a refusal
                     });
    QObject::connect(asking, &QProcess::errorOccurred, asking, [asking, url, failed](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            asking->deleteLater();
            launch(url, failed);
        }
    });
    QTimer::singleShot(askingTimeout, asking, [asking] { asking->kill(); });
    asking->start(query, {QStringLiteral("query"), QStringLiteral("default"), type});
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
                         open(QUrl::fromLocalFile(QString::fromStdString(folder.string())), failed);
                     });
    watcher.release();  // deletes itself once answered
}

}  // namespace DesktopHandOff
