#include "Audio/Store/ImportFileTypes.h"

#include "Audio/FFmpegHelper.h"

#include <QMimeDatabase>

#include <algorithm>
#include <cctype>

namespace ImportFileTypes {

namespace {

std::string lowerExtension(const std::filesystem::path& url)
{
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

std::optional<std::string> typeForExtension(const std::string& extension)
{
    if (extension.empty()) return std::nullopt;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + QString::fromStdString(extension),
                                                           QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    return type.name().toStdString();
}

}  // namespace

const std::vector<std::string>& alwaysAllowed()
{
    static const std::vector<std::string> types = [] {
        std::vector<std::string> names;
        const QMimeDatabase mime;
        for (const char* name : {"audio/x-wav", "audio/mpeg", "audio/x-aiff", "audio/mp4", "video/mp4", "video/quicktime"}) {
            const QMimeType type = mime.mimeTypeForName(QLatin1String(name));
            if (type.isValid()) names.push_back(type.name().toStdString());  // the canonical name of an alias
        }
        if (const auto flac = typeForExtension("flac")) names.push_back(*flac);
        return names;
    }();
    return types;
}

std::vector<std::string> accepted(bool ffmpegAvailable)
{
    std::vector<std::string> types = alwaysAllowed();
    if (ffmpegAvailable) {
        for (auto& type : FFmpegHelper::ffmpegOnlyTypes()) types.push_back(std::move(type));
    }
    return types;
}

std::optional<std::string> typeOf(const std::filesystem::path& url)
{
    return typeForExtension(lowerExtension(url));
}

bool conforms(const std::string& type, const std::vector<std::string>& accepted)
{
    const QMimeType mime = QMimeDatabase().mimeTypeForName(QString::fromStdString(type));
    return std::any_of(accepted.begin(), accepted.end(), [&](const std::string& allowed) {
        return mime.isValid() && (mime.name().toStdString() == allowed || mime.inherits(QString::fromStdString(allowed)));
    });
}

bool isVideo(const std::filesystem::path& url)
{
    const auto type = typeOf(url);
    return type && type->starts_with("video/");
}

std::vector<std::string> globPatterns(const std::vector<std::string>& types)
{
    std::vector<std::string> patterns;
    const QMimeDatabase mime;
    for (const auto& name : types) {
        for (const QString& glob : mime.mimeTypeForName(QString::fromStdString(name)).globPatterns()) {
            const std::string pattern = glob.toStdString();
            if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(pattern);
        }
    }
    return patterns;
}

}  // namespace ImportFileTypes

namespace ImportDropPolicy {

Verdict verdict(const std::vector<Item>& items, bool ffmpegAvailable)
{
    if (items.empty()) return Verdict::refuse();
    const std::vector<std::string> accepted = ImportFileTypes::accepted(ffmpegAvailable);
    std::vector<std::filesystem::path> urls;
    for (const Item& item : items) {
        if (item.isDirectory || !item.url.has_extension()) return Verdict::refuse();
        const auto type = ImportFileTypes::typeOf(item.url);
        if (!type || !ImportFileTypes::conforms(*type, accepted)) return Verdict::refuse();
        urls.push_back(item.url);
    }
    return Verdict::accept(std::move(urls));
}

}  // namespace ImportDropPolicy
