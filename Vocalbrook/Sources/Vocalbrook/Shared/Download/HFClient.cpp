#include "Vocalbrook/Shared/Download/HFClient.h"

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/UrlText.h"
#include "Vocalbrook/Shared/Download/Utf8Text.h"
#include "Vocalbrook/Shared/LocalAddress.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace vocalbrook {

namespace {

std::atomic<bool> g_offlineMode{false};
thread_local bool t_explicitRequest = false;

constexpr std::size_t kSniffLength = 512;

bool startsWithLowercased(std::u32string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char32_t c = text[i];
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        if (c != static_cast<char32_t>(static_cast<unsigned char>(prefix[i]))) return false;
    }
    return true;
}

std::string lowercasedASCII(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lowered;
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in English, GMT.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text)
{
    static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto readNumber = [&text](std::size_t digits, int& out) {
        if (text.size() < digits) return false;
        const auto [end, error] = std::from_chars(text.data(), text.data() + digits, out);
        if (error != std::errc{} || end != text.data() + digits) return false;
        text.remove_prefix(digits);
        return true;
    };
    const auto expect = [&text](std::string_view literal) {
        if (!text.starts_with(literal)) return false;
        text.remove_prefix(literal.size());
        return true;
    };
    if (text.size() < 3 || std::find(kDays.begin(), kDays.end(), text.substr(0, 3)) == kDays.end()) return std::nullopt;
    text.remove_prefix(3);
    std::tm date{};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!expect(", ") || !readNumber(2, day) || !expect(" ")) return std::nullopt;
    if (text.size() < 3) return std::nullopt;
    const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(0, 3));
    if (month == kMonths.end()) return std::nullopt;
    text.remove_prefix(3);
    if (!expect(" ") || !readNumber(4, year) || !expect(" ") || !readNumber(2, hour) || !expect(":") ||
        !readNumber(2, minute) || !expect(":") || !readNumber(2, second) || !expect(" ")) {
        return std::nullopt;
    }
    if (text != "GMT" && text != "UTC" && text != "UT") return std::nullopt;
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    date.tm_mday = day;
    date.tm_mon = static_cast<int>(month - kMonths.begin());
    date.tm_year = year - 1900;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    const std::time_t seconds = ::timegm(&date);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;
    friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> originOf(std::string_view address)
{
    const auto parts = url::parse(address);
    if (!parts) return std::nullopt;
    const int defaultPort = parts->scheme == "https" ? 443 : parts->scheme == "http" ? 80 : 0;
    return Origin{parts->scheme, lowercasedASCII(parts->host), parts->port.value_or(defaultPort)};
}

}  // namespace

const HubSession& HFClient::session()
{
    static const HubSession shared(SessionConfiguration{ModelRegistry::configureProxySettings()});
    return shared;
}

bool HFClient::offlineMode() noexcept
{
    return g_offlineMode.load(std::memory_order_relaxed) && !t_explicitRequest;
}

HFClient::ExplicitRequest::ExplicitRequest() noexcept
    : m_outer(t_explicitRequest)
{
    t_explicitRequest = true;
}

HFClient::ExplicitRequest::~ExplicitRequest()
{
    t_explicitRequest = m_outer;
}

void HFClient::setOfflineMode(bool offline) noexcept
{
    g_offlineMode.store(offline, std::memory_order_relaxed);
}

std::optional<std::string> HFClient::huggingFaceToken()
{
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        const char* value = std::getenv(name);
        if (value && *value != '\0') return std::string(value);
    }
    return std::nullopt;
}

bool HFClient::mayCarryToken(std::string_view address)
{
    const auto target = originOf(address);
    const auto hub = originOf(ModelRegistry::baseURL());
    if (!target || !hub || *target != *hub) return false;
    return target->scheme == "https" || isLocalHost(target->host);
}

void HFClient::authorize(HttpRequest& request)
{
    const auto token = huggingFaceToken();
    if (token && mayCarryToken(request.url)) request.setHeader("Authorization", "Bearer " + *token);
}

std::optional<std::string> HFClient::nextPageURL(const HttpResponse& response)
{
    const auto header = response.headers.value("Link");
    if (!header) return std::nullopt;
    std::string_view remaining = *header;
    while (true) {
        const auto open = remaining.find('<');
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = remaining.find('>', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view link = remaining.substr(open + 1, close - open - 1);
        const auto comma = remaining.find(',', close + 1);
        const std::string_view parameters =
            comma == std::string_view::npos ? remaining.substr(close + 1) : remaining.substr(close + 1, comma - close - 1);

        const std::string lowered = lowercasedASCII(parameters);
        const auto rel = lowered.find("rel=");
        if (rel != std::string::npos) {
            std::string_view value = std::string_view(lowered).substr(rel + 4);
            value = value.substr(0, value.find(';'));
            value = trimBlanks(value);
            while (!value.empty() && value.front() == '"') value.remove_prefix(1);
            while (!value.empty() && value.back() == '"') value.remove_suffix(1);
            bool isNext = false;
            std::size_t start = 0;
            while (start <= value.size()) {
                const auto blank = value.find(' ', start);
                const std::string_view piece = value.substr(start, blank == std::string_view::npos ? blank : blank - start);
                if (piece == "next") isNext = true;
                if (blank == std::string_view::npos) break;
                start = blank + 1;
            }
            if (isNext) {
                if (!url::isValid(link)) return std::nullopt;
                return std::string(link);
            }
        }
        if (comma == std::string_view::npos || comma + 1 >= remaining.size()) return std::nullopt;
        remaining = remaining.substr(comma + 1);
    }
}

bool HFClient::looksLikeHTML(std::string_view bytes)
{
    const std::u32string text = utf8::decodeLenient(bytes.substr(0, kSniffLength));
    const std::u32string_view trimmed = utf8::trimWhitespaceAndNewlines(text);
    return startsWithLowercased(trimmed, "<!doctype html") || startsWithLowercased(trimmed, "<html") ||
           startsWithLowercased(trimmed, "<?xml");
}

std::expected<void, DownloadError> HFClient::validateJSONResponse(std::string_view bytes, std::string_view path)
{
    const std::string_view head = bytes.substr(0, kSniffLength);
    const auto text = utf8::decodeStrict(head);
    if (!text) {
        if (looksLikeHTML(bytes)) return std::unexpected(DownloadError::htmlErrorResponse(std::string(path), ""));
        return {};
    }
    const std::u32string_view trimmed = utf8::trimWhitespaceAndNewlines(*text);
    if ((!trimmed.empty() && trimmed.front() == U'<') || looksLikeHTML(bytes)) {
        return std::unexpected(DownloadError::htmlErrorResponse(std::string(path), utf8::encode(trimmed.substr(0, 100))));
    }
    return {};
}

std::optional<double> HFClient::retryAfter(const HttpResponse& response, std::chrono::system_clock::time_point now)
{
    const auto header = response.headers.value("Retry-After");
    if (!header) return std::nullopt;
    const std::string& value = *header;
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (!value.empty() && error == std::errc{} && end == value.data() + value.size() && std::isfinite(seconds)) {
        return std::max(seconds, 0.0);
    }
    if (const auto date = parseHttpDate(value)) {
        return std::max(std::chrono::duration<double>(*date - now).count(), 0.0);
    }
    return std::nullopt;
}

}  // namespace vocalbrook
