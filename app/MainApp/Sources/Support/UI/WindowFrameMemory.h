#pragma once

#include <QRect>

#include <filesystem>
#include <optional>

// Where a window was left, kept in a small file between runs: its content rectangle in the
// desktop's coordinates. A lost or unreadable place only means the window opens centred.
class WindowFrameMemory {
public:
    explicit WindowFrameMemory(std::filesystem::path file);

    std::optional<QRect> load() const;
    void save(const QRect& frame) const;

private:
    std::filesystem::path m_file;
};
