#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

// A file-system step of the capture subsystem that failed: creating or locking a session folder,
// writing the facts file, copying or moving a recovered mix.
struct CaptureFileError {
    enum class Kind {
        createFolder,  // the capture folder or a session folder could not be made
        lockFolder,    // a new session folder could not be locked (someone else holds it)
        encode,        // the facts file holds a number JSON cannot write
        write,         // writing a file failed
        sync,          // forcing a file to disk failed
        replace,       // moving a new file into place failed
        copy,          // copying a file failed
    };
    Kind kind;
    int systemError = 0;  // errno, 0 when there is none
    std::filesystem::path path;

    std::string userMessage() const;
    friend bool operator==(const CaptureFileError&, const CaptureFileError&) = default;
};

std::string_view toString(CaptureFileError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, CaptureFileError::Kind kind);
