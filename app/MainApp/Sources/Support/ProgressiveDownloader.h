#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

struct DownloadError {
    enum class Kind { transport, file, httpStatus };
    Kind kind = Kind::transport;
    std::string message;  // the transport's or file system's own description
    int status = 0;       // httpStatus: the server's answer

    std::string userMessage() const
    {
        return kind == Kind::httpStatus ? "The server answered " + std::to_string(status) + " " + message + "." : message;
    }
    friend bool operator==(const DownloadError&, const DownloadError&) = default;
};

// Downloads one URL to a file with its own network session. The body is streamed to disk, so a
// model of several gigabytes never sits in memory. An answer outside 200–299 fails the download
// and leaves the destination as it was: an error page never replaces a good file.
namespace ProgressiveDownloader {

// Fractions (bytes written ÷ announced length, capped at 1) arrive on the calling thread, only
// while the server announces a length.
using ProgressHandler = std::function<void(double fraction)>;

QCoro::Task<std::expected<void, DownloadError>> download(QUrl source, std::filesystem::path destination,
                                                         ProgressHandler onProgress);

}  // namespace ProgressiveDownloader
