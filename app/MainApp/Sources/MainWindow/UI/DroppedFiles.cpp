#include "MainWindow/UI/DroppedFiles.h"

#include <system_error>

namespace DroppedFiles {

std::vector<std::filesystem::path> paths(const QList<QUrl>& urls)
{
    std::vector<std::filesystem::path> result;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            result.push_back(std::filesystem::path(url.toLocalFile().toStdString()).lexically_normal());
        }
    }
    return result;
}

std::vector<ImportDropPolicy::Item> items(const std::vector<std::filesystem::path>& paths)
{
    std::vector<ImportDropPolicy::Item> result;
    for (const auto& path : paths) {
        std::error_code error;
        result.push_back({path, std::filesystem::is_directory(path, error)});
    }
    return result;
}

ImportDropPolicy::Verdict verdict(const QList<QUrl>& urls, bool ffmpegAvailable)
{
    return ImportDropPolicy::verdict(items(paths(urls)), ffmpegAvailable);
}

}  // namespace DroppedFiles
