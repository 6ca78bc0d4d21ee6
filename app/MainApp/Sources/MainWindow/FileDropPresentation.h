#pragma once

#include "Audio/Store/ImportFileTypes.h"

#include <optional>
#include <string>

// The overlay over the main window while files are dragged over it.
struct FileDropPresentation {
    std::string headline;
    std::string detail;
    std::optional<std::string> hint;  // none for a refused drag
    bool accepts = false;

    static FileDropPresentation make(const ImportDropPolicy::Verdict& verdict, const std::string& workspaceName,
                                     bool ffmpegAvailable);
    friend bool operator==(const FileDropPresentation&, const FileDropPresentation&) = default;
};
