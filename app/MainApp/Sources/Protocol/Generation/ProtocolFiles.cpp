#include "Protocol/Generation/ProtocolFiles.h"

#include "Support/Logging.h"

TALLYHOLLOW_LOG(protocolGeneratorLog, "ProtocolGenerator")

namespace {

std::expected<std::filesystem::path, FileSystemError> save(std::string_view text, std::string_view basename,
                                                           const std::filesystem::path& dir, std::string_view extension,
                                                           const char* logText)
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        return std::unexpected(FileSystemError {FileSystemError::Kind::createFolder, error.value(), dir});
    }
    const std::filesystem::path file = dir / (std::string(basename) + std::string(extension));
    // Owner-only from the moment the temporary exists, not tightened after the rename.
    if (auto written = writeFileAtomically(file, text, AtomicWriteOptions {.mode = 0600, .beforeRename = {}}); !written) {
        return std::unexpected(written.error());
    }
    qCInfo(protocolGeneratorLog, "%s %s", logText, logging::redacted.data());
    return file;
}

}  // namespace

std::expected<std::filesystem::path, FileSystemError> ProtocolFiles::saveProtocol(std::string_view text,
                                                                                 std::string_view basename,
                                                                                 const std::filesystem::path& dir)
{
    return save(text, basename, dir, ".md", "Protocol saved:");
}

std::expected<std::filesystem::path, FileSystemError> ProtocolFiles::saveTranscript(std::string_view text,
                                                                                   std::string_view basename,
                                                                                   const std::filesystem::path& dir)
{
    return save(text, basename, dir, ".txt", "Transcript saved:");
}
