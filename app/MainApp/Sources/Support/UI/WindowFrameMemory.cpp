#include "Support/UI/WindowFrameMemory.h"

#include "Support/FileSystem.h"
#include "Support/Logging.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>

TALLYHOLLOW_LOG(frameLog, "WindowFrame")

namespace {

constexpr std::uintmax_t largestFrameFile = 4096;  // four numbers; anything larger is not ours

}  // namespace

WindowFrameMemory::WindowFrameMemory(std::filesystem::path file)
    : m_file(std::move(file))
{
}

std::optional<QRect> WindowFrameMemory::load() const
{
    std::error_code error;
    if (const auto size = std::filesystem::file_size(m_file, error); error || size > largestFrameFile) {
        return std::nullopt;
    }
    std::ifstream in(m_file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json document = vocalbrook::parseJson(text);
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto number = [&document](const char* key) -> std::optional<int> {
        const auto it = document.find(key);
        if (it == document.end() || !it->is_number_integer()) {
            return std::nullopt;
        }
        return it->get<int>();
    };
    const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) {
        return std::nullopt;
    }
    return QRect(*x, *y, *width, *height);
}

void WindowFrameMemory::save(const QRect& frame) const
{
    const nlohmann::json document = {{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
    if (const auto written = writeFileAtomically(m_file, document.dump()); !written) {
        qCWarning(frameLog).noquote() << logging::Line("window_frame_not_saved")
                                         .field("errno", std::to_string(written.error().systemError))
                                         .text();
    }
}
