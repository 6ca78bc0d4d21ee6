#include "Support/ProgressiveDownloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <memory>

namespace ProgressiveDownloader {

QCoro::Task<std::expected<void, DownloadError>> download(QUrl source, std::filesystem::path destination,
                                                         ProgressHandler onProgress)
{
    std::error_code error;
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error) {
        co_return std::unexpected(DownloadError{DownloadError::Kind::file, error.message()});
    }
    // Written beside the destination and renamed over it only when the body is complete.
    QSaveFile file(QString::fromStdString(destination.string()));
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        co_return std::unexpected(DownloadError{DownloadError::Kind::file, file.errorString().toStdString()});
    }

    QNetworkAccessManager session;
    session.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(source);
    std::unique_ptr<QNetworkReply> reply(session.get(request));
    bool writeFailed = false;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        // A body of an error answer is read and thrown away with the temporary file.
        if (file.write(reply->readAll()) < 0) {
            writeFailed = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&onProgress](qint64 received, qint64 total) {
                         if (onProgress && total > 0) {
                             onProgress(std::min(1.0, double(received) / double(total)));
                         }
                     });
    if (!reply->isFinished()) {
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    }
    if (writeFailed) {
        file.cancelWriting();
        co_return std::unexpected(DownloadError{DownloadError::Kind::file, file.errorString().toStdString()});
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        file.cancelWriting();
        co_return std::unexpected(DownloadError{
            DownloadError::Kind::httpStatus,
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString(), status.toInt()});
    }
    if (reply->error() != QNetworkReply::NoError) {
        file.cancelWriting();
        co_return std::unexpected(DownloadError{DownloadError::Kind::transport, reply->errorString().toStdString()});
    }
    file.write(reply->readAll());
    if (!file.commit()) {
        co_return std::unexpected(DownloadError{DownloadError::Kind::file, file.errorString().toStdString()});
    }
    co_return std::expected<void, DownloadError>{};
}

}  // namespace ProgressiveDownloader
