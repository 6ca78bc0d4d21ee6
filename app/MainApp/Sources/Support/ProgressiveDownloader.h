#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

struct DownloadError {
    enum class Kind { transport, file };
    Kind kind = Kind::transport;
    std::string message;  // the transport's or file system's own description

    std::string userMessage() const { return message; }
    friend bool operator==(const DownloadError&, const DownloadError&) = default;
};

// Downloads one URL to a file with its own network session. The body is streamed to disk, so a
// model of several gigabytes never sits in memory. HTTP status codes are not examined: an error
// page lands at the destination like any body, and the caller's size and digest checks refuse it.
namespace ProgressiveDownloader {

// Fractions (bytes written ÷ announced length, capped at 1) arrive on the calling thread, only
// while the server announces a length.
using ProgressHandler = std::function<void(double fraction)>;

QCoro::Task<std::expected<void, DownloadError>> download(QUrl source, std::filesystem::path destination,
                                                         ProgressHandler onProgress);

}  // namespace ProgressiveDownloader
