#pragma once

#include "Audio/Store/ImportFileTypes.h"

#include <QList>
#include <QUrl>

#include <filesystem>
#include <vector>

// File URLs from a drag or a file dialog, as the import policy reads them.
namespace DroppedFiles {

// Local files only, standardised (".", ".." resolved); other URLs are skipped.
std::vector<std::filesystem::path> paths(const QList<QUrl>& urls);
// Each path with whether it is a folder; an unreadable one counts as a file.
std::vector<ImportDropPolicy::Item> items(const std::vector<std::filesystem::path>& paths);
ImportDropPolicy::Verdict verdict(const QList<QUrl>& urls, bool ffmpegAvailable);

}  // namespace DroppedFiles
