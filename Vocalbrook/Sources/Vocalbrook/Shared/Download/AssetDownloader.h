#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/HttpTransfer.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <stop_token>
#include <string>
#include <string_view>

namespace vocalbrook {

// Fetches one auxiliary file (a lexicon, a grapheme-to-phoneme table) to a destination, or a small
// file into memory: one plain GET, one status check, one write. No resume, retry or progress.
class AssetDownloader {
public:
    AssetDownloader() = delete;

    struct Error {
        enum class Kind {
            invalidResponse,  // a status outside 200–299 (or -1 for no HTTP response)
            webPage,          // a 2xx answer that is an HTML page, never written to the destination
            failed,           // folder creation, transfer, writer or mover failed: `underlying`
        };
        Kind kind = Kind::failed;
        std::string description{};
        int statusCode = -1;
        DownloadError underlying{};

        std::string userMessage() const;
        friend bool operator==(const Error&, const Error&) = default;
    };

    using DataWriter = std::function<std::expected<void, DownloadError>(std::string_view bytes,
                                                                        const std::filesystem::path& destination)>;
    using FileMover = std::function<std::expected<void, DownloadError>(const std::filesystem::path& temporaryFile,
                                                                       const std::filesystem::path& destination)>;

    // How the response becomes the file: in memory and written, or streamed to a temporary file and moved.
    struct TransferMode {
        enum class Kind { data, file };
        Kind kind = Kind::data;
        DataWriter writer{};
        FileMover mover{};

        static TransferMode data(DataWriter writer = defaultDataWriter()) { return {Kind::data, std::move(writer), {}}; }
        static TransferMode file(FileMover mover = defaultFileMover()) { return {Kind::file, {}, std::move(mover)}; }
    };

    struct Descriptor {
        std::string description{};
        std::string remoteURL{};
        std::filesystem::path destinationURL{};
        bool skipIfExists = true;
        TransferMode transferMode{};
    };

    // Writes the bytes atomically, replacing any file there.
    static DataWriter defaultDataWriter();
    // Replaces the destination in one rename; across file systems copies first. A failure keeps the old file.
    static FileMover defaultFileMover();

    static std::expected<std::filesystem::path, Error> ensure(const Descriptor& descriptor, const HubSession& session,
                                                              const AppLogger& logger, std::stop_token stopToken = {});
    static std::expected<std::string, Error> fetchData(const std::string& address, std::string_view description,
                                                       const HubSession& session, const AppLogger& logger,
                                                       std::stop_token stopToken = {});
};

std::ostream& operator<<(std::ostream& os, const AssetDownloader::Error& error);

}  // namespace vocalbrook
