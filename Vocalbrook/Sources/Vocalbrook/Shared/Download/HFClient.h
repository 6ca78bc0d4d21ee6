#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/HttpTransfer.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// What every hub request shares: the HTTP client, the offline switch, the access token and the
// small parsers of hub responses.
class HFClient {
public:
    HFClient() = delete;

    // Made once, on first use, with the proxies of the environment.
    static const HubSession& session();

    // On while offline mode is set, unless the calling thread holds an ExplicitRequest.
    static bool offlineMode() noexcept;
    static void setOfflineMode(bool offline) noexcept;

    // While one lives, offline mode does not hold on the thread that made it: a download the
    // application asks for by name goes through, while the hub's own fetches on a load stay off.
    class ExplicitRequest {
    public:
        ExplicitRequest() noexcept;
        ~ExplicitRequest();
        ExplicitRequest(const ExplicitRequest&) = delete;
        ExplicitRequest& operator=(const ExplicitRequest&) = delete;

    private:
        bool m_outer;
    };

    // The first of HF_TOKEN, HUGGING_FACE_HUB_TOKEN, HUGGINGFACEHUB_API_TOKEN that holds text; read on
    // every call. A variable set to empty text does not hide a later one that holds a token.
    static std::optional<std::string> huggingFaceToken();

    // The token goes only to the hub itself: the origin of ModelRegistry::baseURL, over https (or on
    // the loopback interface, where a test registry runs). libcurl drops the header on a redirect to
    // another host, port or scheme.
    static bool mayCarryToken(std::string_view address);
    // Adds "Authorization: Bearer <token>" when a token exists and the address may carry it.
    static void authorize(HttpRequest& request);

    // The rel="next" address of the "Link" header, if any.
    static std::optional<std::string> nextPageURL(const HttpResponse& response);
    // The first 512 bytes begin like an HTML or XML document.
    static bool looksLikeHTML(std::string_view bytes);
    // Refuses an HTML (or any "<"-led) answer where JSON was asked for.
    static std::expected<void, DownloadError> validateJSONResponse(std::string_view bytes, std::string_view path);
    // Seconds the "Retry-After" header asks for: a number, or an HTTP date counted from `now`.
    static std::optional<double> retryAfter(const HttpResponse& response,
                                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
};

}  // namespace vocalbrook
