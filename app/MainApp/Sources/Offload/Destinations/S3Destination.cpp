#include "Offload/Destinations/S3Destination.h"

#include "Audio/Store/OffloadTransfer.h"
#include "Offload/Destinations/SigV4Signer.h"

#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

namespace fs = std::filesystem;

namespace {

constexpr long idleSeconds = 60;
constexpr std::int64_t largestObject = 5LL * 1024 * 1024 * 1024;  // one PUT
constexpr int listPageLimit = 10'000;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::optional<std::int64_t> decimal(std::string_view text)
{
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

bool validHost(std::string_view host)
{
    if (host.empty()) return false;
    for (unsigned char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string> segments(std::string_view path)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// The prefix as object names carry it: no leading or doubled "/".
std::string normalisedPrefix(std::string_view prefix)
{
    std::string out;
    for (const auto& segment : segments(prefix)) out += (out.empty() ? "" : "/") + segment;
    if (!out.empty() && prefix.ends_with('/')) out += '/';
    return out;
}

void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request as built for the wire and for the signature.
struct Target {
    std::string host;  // signed and sent as Host
    std::string connectHost;
    std::optional<int> port;
    std::string path;  // decoded
    std::vector<std::pair<std::string, std::optional<std::string>>> query;

    std::string url() const
    {
        std::string text = "https://" + connectHost + (port ? ":" + std::to_string(*port) : "") +
                           SigV4Signer::canonicalURI(path);
        // Exactly as the signature encodes it, so "+", "/" and "=" reach the server unchanged.
        if (const auto query = SigV4Signer::canonicalQuery(this->query); !query.empty()) text += "?" + query;
        return text;
    }
};

struct Response {
    long status = 0;
    std::optional<std::int64_t> contentLength;
    std::string body;
    bool refused = false;  // the receiver refused the bytes
};

struct Transfer {
    std::FILE* upload = nullptr;
    std::FILE* download = nullptr;
    std::string* body = nullptr;
    const CancellationToken* cancel = nullptr;
    std::optional<std::int64_t>* contentLength = nullptr;
    const StorageDestination::ReceivedBytes* received = nullptr;
    CURL* handle = nullptr;
    bool* refused = nullptr;
    std::uint64_t written = 0;
};

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.cancel && transfer.cancel->isCancelled()) return CURL_READFUNC_ABORT;
    const auto got = std::fread(buffer, 1, size * count, transfer.upload);
    if (got == 0 && std::ferror(transfer.upload)) return CURL_READFUNC_ABORT;
    return got;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.cancel && transfer.cancel->isCancelled()) return 0;
    if (transfer.download) {
        const auto wrote = std::fwrite(data, 1, size * count, transfer.download);
        if (transfer.received && *transfer.received) {
            long status = 0;
            curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
            // An error answer's body is written too, but it is not the object's bytes.
            if (status >= 200 && status <= 299 &&
                !(*transfer.received)(std::span(reinterpret_cast<const std::uint8_t*>(data), wrote), transfer.written)) {
                *transfer.refused = true;
                return 0;
            }
        }
        transfer.written += wrote;
        return wrote;
    }
    if (transfer.body) transfer.body->append(data, size * count);
    return size * count;
}

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    constexpr std::string_view name = "content-length:";
    if (line.size() > name.size()) {
        std::string lowered(line.substr(0, name.size()));
        for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lowered == name) {
            auto value = line.substr(name.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
                value.remove_suffix(1);
            }
            *transfer.contentLength = decimal(value);
        }
    }
    return size * count;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    return transfer.cancel && transfer.cancel->isCancelled() ? 1 : 0;
}

std::string hostAndPort(const Target& target)
{
    return target.connectHost + ":" + std::to_string(target.port.value_or(443));
}

// What a failed transfer says about the way to the server; none where libcurl's own words are
// all there is.
std::optional<DestinationFailure> transportFailure(CURLcode code, long osError, const Target& target)
{
    using K = DestinationFailure::Kind;
    if (code == CURLE_COULDNT_RESOLVE_HOST) return DestinationFailure {K::nameNotFound, target.connectHost};
    if (code == CURLE_OPERATION_TIMEDOUT) return DestinationFailure {K::timedOut, hostAndPort(target)};
    if (code == CURLE_PEER_FAILED_VERIFICATION) return DestinationFailure {K::certificateNotTrusted, target.connectHost};
    if (code == CURLE_COULDNT_CONNECT && osError == ECONNREFUSED) {
        return DestinationFailure {K::connectionRefused, hostAndPort(target)};
    }
    if (code == CURLE_COULDNT_CONNECT && osError == ETIMEDOUT) return DestinationFailure {K::timedOut, hostAndPort(target)};
    return std::nullopt;
}

}  // namespace

S3Destination::S3Destination(std::string id, std::string displayName, S3Config config, std::string secretAccessKey,
                             DestinationTransport transport)
    : m_id(std::move(id))
    , m_displayName(std::move(displayName))
    , m_config(std::move(config))
    , m_secret(std::move(secretAccessKey))
    , m_transport(std::move(transport))
{
}

DestinationCapabilities S3Destination::capabilities() const
{
    return DestinationCapabilities::of(DestinationType::s3);
}

namespace {

std::optional<Target> baseTarget(const S3Config& config)
{
    Target target;
    const auto colon = config.endpoint.find(':');
    target.connectHost = config.endpoint.substr(0, colon);
    if (colon != std::string::npos) {
        const auto portText = std::string_view(config.endpoint).substr(colon + 1);
        if (auto port = decimal(portText)) {
            if (*port < 1 || *port > 65535) return std::nullopt;
            target.port = static_cast<int>(*port);
        }
    }
    if (!validHost(target.connectHost)) return std::nullopt;
    target.host = target.connectHost + (target.port ? ":" + std::to_string(*target.port) : "");
    return target;
}

std::optional<Target> objectTarget(const S3Config& config, std::string_view key)
{
    auto target = baseTarget(config);
    if (!target) return std::nullopt;
    const auto pieces = segments(config.bucket + "/" + config.prefix + std::string(key));
    if (pieces.empty()) return std::nullopt;
    for (const auto& piece : pieces) target->path += "/" + piece;
    return target;
}

}  // namespace

std::optional<std::string> S3Destination::objectURL(std::string_view key) const
{
    auto target = objectTarget(m_config, key);
    if (!target) return std::nullopt;
    return target->url();
}

namespace {

struct Call {
    const S3Config& config;
    const std::string& secret;
    const DestinationTransport& transport;
    CURL* reused = nullptr;  // a handle whose connection the listing pages share

    std::expected<Response, DestinationError> send(const std::string& method, const Target& target,
                                                   std::FILE* upload, std::int64_t uploadSize, std::FILE* download,
                                                   bool conditional, const CancellationToken& cancel,
                                                   const StorageDestination::ReceivedBytes* received = nullptr) const
    {
        initialiseCurl();
        std::unique_ptr<CURL, CurlDeleter> curl(reused ? nullptr : curl_easy_init());
        CURL* handle = reused ? reused : curl.get();
        if (!handle) return std::unexpected(DestinationError::library("libcurl could not start"));
        if (reused) curl_easy_reset(handle);
        const SigV4Signer signer {config.accessKeyID, secret, config.region, "s3"};
        const auto signedHeaders = signer.authorizationHeaders({method, target.host, target.path, target.query},
                                                               "UNSIGNED-PAYLOAD", {},
                                                               std::chrono::system_clock::now());
        std::unique_ptr<curl_slist, CurlDeleter> headers;
        const auto add = [&headers](const std::string& line) {
            headers.reset(curl_slist_append(headers.release(), line.c_str()));
        };
        for (const auto& [name, value] : signedHeaders) {
            // libcurl leaves out an explicit default port; the server checks the signed value.
            add((name == "host" ? std::string("Host") : name) + ": " + value);
        }
        if (conditional) add("If-None-Match: *");
        add("Expect:");

        Response response;
        Transfer transfer {upload, download, &response.body, &cancel, &response.contentLength, received, handle,
                           &response.refused};
        const auto url = target.url();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string caFile = transport.caFile ? transport.caFile->string() : std::string {};
        if (transport.caFile) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idleSeconds);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, readHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
        if (method == "PUT") {
            curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, readBody);
            curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadSize));
        } else if (method == "HEAD") {
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        } else if (method == "DELETE") {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        }
        const auto code = curl_easy_perform(handle);
        if (cancel.isCancelled()) return std::unexpected(DestinationError::cancelled());
        if (response.refused) return std::unexpected(DestinationError::of(OffloadError::Kind::verificationFailed));
        if (code != CURLE_OK) {
            long osError = 0;
            curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
            return std::unexpected(DestinationError::library(curl_easy_strerror(code), static_cast<int>(code))
                                       .because(transportFailure(code, osError, target)));
        }
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }
};

bool succeeded(const Response& response)
{
    return response.status >= 200 && response.status <= 299;
}

DestinationError unavailable()
{
    return DestinationError::of(OffloadError::Kind::destinationUnavailable);
}

// A status outside 2xx: still "unavailable" to the engine, with what the server said the
// trouble was, from its status and the <Code> of its error document.
DestinationError answered(const Response& response, const S3Config& config, std::string_view key = {})
{
    using K = DestinationFailure::Kind;
    const auto codes = s3xml::captures(response.body, "<Code>", "</Code>");
    const std::string code = codes.empty() ? std::string {} : codes.front();
    std::optional<DestinationFailure> cause;
    if (response.status == 412) {
        cause = DestinationFailure {K::alreadyExists, std::string(key)};
    } else if (response.status == 507) {
        cause = DestinationFailure {K::noSpace};
    } else if ((response.status == 401 || response.status == 403) && code == "AccessDenied") {
        cause = DestinationFailure {K::permissionDenied, config.bucket};
    } else if (response.status == 401 || response.status == 403) {
        cause = DestinationFailure {K::credentialsRefused, code};
    }
    return unavailable().because(std::move(cause));
}

std::optional<DestinationFailure> causeOf(const std::expected<Response, DestinationError>& sent,
                                          const S3Config& config, std::string_view key)
{
    return sent ? answered(*sent, config, key).cause : sent.error().cause;
}

// A memory file of `bytes` for small uploads.
std::unique_ptr<std::FILE, FileCloser> memoryFile(std::string& bytes)
{
    return std::unique_ptr<std::FILE, FileCloser>(::fmemopen(bytes.data(), bytes.size(), "rb"));
}

}  // namespace

std::expected<void, DestinationError> S3Destination::upload(const fs::path& sealedFile, std::string_view key,
                                                            const CancellationToken& cancel) const
{
    const auto target = objectTarget(m_config, key);
    if (!target) return std::unexpected(unavailable());
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(sealedFile.c_str(), "rb"));
    if (!file) return std::unexpected(DestinationError::system(errno, "open: " + std::string(std::strerror(errno))));
    std::error_code error;
    const auto size = static_cast<std::int64_t>(fs::file_size(sealedFile, error));
    if (error) return std::unexpected(DestinationError::system(error.value(), error.message()));
    // One PUT carries at most 5 GiB; a larger file stays local.
    if (size > largestObject) return std::unexpected(unavailable());
    auto response = Call {m_config, m_secret, m_transport}.send("PUT", *target, file.get(), size, nullptr, true, cancel);
    if (!response) return std::unexpected(response.error());
    if (!succeeded(*response)) return std::unexpected(answered(*response, m_config, key));
    return {};
}

std::expected<void, DestinationError> S3Destination::download(std::string_view key, const fs::path& to,
                                                              const CancellationToken& cancel) const
{
    return downloadStreaming(key, to, {}, cancel);
}

std::expected<void, DestinationError> S3Destination::downloadStreaming(std::string_view key, const fs::path& to,
                                                                       const ReceivedBytes& received,
                                                                       const CancellationToken& cancel) const
{
    const auto target = objectTarget(m_config, key);
    if (!target) return std::unexpected(unavailable());
    std::error_code error;
    const auto folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
    fs::create_directories(folder, error);
    if (error) return std::unexpected(DestinationError::system(error.value(), error.message()));
    const auto temporary = OffloadLocalWrite::temporaryURL(folder);
    auto result = [&]() -> std::expected<void, DestinationError> {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wbx"));
        if (!file) return std::unexpected(DestinationError::system(errno));
        auto response =
            Call {m_config, m_secret, m_transport}.send("GET", *target, nullptr, 0, file.get(), false, cancel, &received);
        if (!response) return std::unexpected(response.error());
        if (!succeeded(*response)) return std::unexpected(answered(*response, m_config, key));
        if (std::fflush(file.get()) != 0) return std::unexpected(DestinationError::system(errno));
        file.reset();
        fs::rename(temporary, to, error);
        if (error) return std::unexpected(DestinationError::system(error.value(), error.message()));
        return {};
    }();
    fs::remove(temporary, error);
    return result;
}

std::expected<void, DestinationError> S3Destination::deleteObject(std::string_view key) const
{
    const auto target = objectTarget(m_config, key);
    if (!target) return std::unexpected(unavailable());
    auto response = Call {m_config, m_secret, m_transport}.send("DELETE", *target, nullptr, 0, nullptr, false, {});
    if (!response) return std::unexpected(response.error());
    if (response->status != 404 && !succeeded(*response)) return std::unexpected(answered(*response, m_config, key));
    return {};
}

std::expected<std::optional<RemoteObject>, DestinationError> S3Destination::head(std::string_view key) const
{
    const auto target = objectTarget(m_config, key);
    if (!target) return std::unexpected(unavailable());
    auto response = Call {m_config, m_secret, m_transport}.send("HEAD", *target, nullptr, 0, nullptr, false, {});
    if (!response) return std::unexpected(response.error());
    if (response->status == 404) return std::optional<RemoteObject> {};
    if (!succeeded(*response)) return std::unexpected(answered(*response, m_config, key));
    return RemoteObject {response->contentLength.value_or(0)};
}

namespace {
thread_local CURL* listingHandle = nullptr;
}  // namespace

std::expected<S3Destination::ListPage, DestinationError> S3Destination::listPage(
    const std::optional<std::string>& continuationToken) const
{
    auto target = baseTarget(m_config);
    if (!target) return std::unexpected(unavailable());
    target->path = "/" + m_config.bucket;
    target->query.emplace_back("list-type", "2");
    if (const auto prefix = normalisedPrefix(m_config.prefix); !prefix.empty()) target->query.emplace_back("prefix", prefix);
    if (continuationToken) target->query.emplace_back("continuation-token", *continuationToken);
    auto response =
        Call {m_config, m_secret, m_transport, listingHandle}.send("GET", *target, nullptr, 0, nullptr, false, {});
    if (!response) return std::unexpected(response.error());
    if (!succeeded(*response)) return std::unexpected(answered(*response, m_config));
    ListPage page {s3xml::parseSizes(response->body), std::nullopt};
    if (auto tokens = s3xml::captures(response->body, "<NextContinuationToken>", "</NextContinuationToken>");
        !tokens.empty()) {
        page.next = tokens.front();
    }
    return page;
}

std::expected<std::int64_t, DestinationError> S3Destination::measureUsage() const
{
    initialiseCurl();
    // The pages of one measurement share a connection.
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    listingHandle = handle.get();
    struct Forget {
        ~Forget() { listingHandle = nullptr; }
    } forget;
    std::int64_t total = 0;
    std::optional<std::string> token;
    // A server that hands back an empty or the same token, or never ends, must not keep us here.
    for (int pages = 0; pages < listPageLimit; ++pages) {
        auto page = listPage(token);
        if (!page) return std::unexpected(page.error());
        for (auto size : page->sizes) {
            // A negative size or a total past 64 bits is no answer to trust.
            if (size < 0 || total > std::numeric_limits<std::int64_t>::max() - size) {
                return std::unexpected(DestinationError::of(OffloadError::Kind::verificationFailed));
            }
            total += size;
        }
        if (!page->next || page->next->empty() || page->next == token) break;
        token = page->next;
    }
    return total;
}

ConnectionProbe S3Destination::testConnection() const
{
    const auto key = std::string(probeFilePrefix) + newUpperUUID();
    const auto target = objectTarget(m_config, key);
    if (!target) return ConnectionProbe::failed("Couldn't reach the destination. Try again.");
    const Call call {m_config, m_secret, m_transport};
    struct Outcome {
        bool canWrite;
        bool canRead;
        std::string failure;
    };
    const auto outcome = [&]() -> std::optional<Outcome> {
        std::string ok = "ok";
        auto body = memoryFile(ok);
        auto written = call.send("PUT", *target, body.get(), 2, nullptr, false, {});
        if (!written || !succeeded(*written)) {
            return Outcome {false, false,
                            sentenceWithCause("Couldn't write a test object. Try again.", causeOf(written, m_config, key))};
        }
        auto read = call.send("GET", *target, nullptr, 0, nullptr, false, {});
        if (!read || !succeeded(*read) || read->body != "ok") {
            return Outcome {true, false,
                            sentenceWithCause("Couldn't read back a test object. Try again.", causeOf(read, m_config, key))};
        }
        if (auto deleted = deleteObject(key); !deleted) {
            return Outcome {true, true,
                            sentenceWithCause("Couldn't delete a test object. Try again.", deleted.error().cause)};
        }
        return std::nullopt;
    }();
    if (!outcome) {
        ConnectionProbe probe {true, true, true, std::nullopt, std::nullopt};
        if (auto usage = measureUsage()) probe.usedBytes = *usage;
        return probe;
    }
    (void)deleteObject(key);
    return {outcome->canRead, outcome->canWrite, false, std::nullopt, outcome->failure};
}

std::vector<std::string> s3xml::captures(std::string_view text, std::string_view open, std::string_view close)
{
    std::vector<std::string> out;
    std::size_t position = 0;
    while (true) {
        const auto start = text.find(open, position);
        if (start == std::string_view::npos) break;
        const auto end = text.find(close, start + open.size());
        if (end == std::string_view::npos) break;
        out.emplace_back(text.substr(start + open.size(), end - start - open.size()));
        position = end + close.size();
    }
    return out;
}

std::vector<std::int64_t> s3xml::parseSizes(std::string_view body)
{
    std::vector<std::int64_t> sizes;
    for (const auto& text : captures(body, "<Size>", "</Size>")) {
        if (auto size = decimal(text)) sizes.push_back(*size);
    }
    return sizes;
}
