#include "MainWindow/AddMeetingDraft.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <system_error>

namespace {

struct FormatContextClose {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextClose>;

std::optional<double> mediaDuration(const std::filesystem::path& file)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) {
        return std::nullopt;  // avformat frees the context itself when opening fails
    }
    FormatContext context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0 || context->duration == AV_NOPTS_VALUE) {
        return std::nullopt;
    }
    const double seconds = static_cast<double>(context->duration) / AV_TIME_BASE;
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
}

}  // namespace

namespace AddMeetingFileProbe {

AddMeetingFileInfo probe(const std::filesystem::path& file)
{
    AddMeetingFileInfo info;
    std::string extension = file.extension().string();
    if (extension.size() > 1) {
        extension.erase(0, 1);
        std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        info.typeLabel = extension;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!error) info.byteCount = static_cast<std::int64_t>(size);
    info.duration = mediaDuration(file);
    return info;
}

}  // namespace AddMeetingFileProbe
