#include "LoopbackHTTP/HTTPMessage.h"

#include "Support/DecimalInteger.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::string_view trimmedBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool isValidUTF8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::optional<HTTPRequest> HTTPRequest::parse(std::string_view data)
{
    const auto headerEnd = data.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view block = data.substr(0, headerEnd);
    if (!isValidUTF8(block)) {
        return std::nullopt;
    }
    std::vector<std::string_view> lines;
    for (std::size_t from = 0;;) {
        const auto at = block.find("\r\n", from);
        lines.push_back(block.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) {
            break;
        }
        from = at + 2;
    }
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0; from <= lines[0].size();) {
        auto at = lines[0].find(' ', from);
        if (at == std::string_view::npos) {
            at = lines[0].size();
        }
        if (at > from) {
            pieces.push_back(lines[0].substr(from, at - from));
        }
        from = at + 1;
    }
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    HTTPRequest request {std::string(pieces[0]), std::string(pieces[1]), {}, {}};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        while (!line.empty() && line.front() == ':') {
            line.remove_prefix(1);
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size()) {
            continue;
        }
        std::string name(trimmedBlanks(line.substr(0, colon)));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        request.headers.insert_or_assign(std::move(name), std::string(trimmedBlanks(line.substr(colon + 1))));
    }
    std::int64_t length = 0;
    if (const auto header = request.headers.find("content-length"); header != request.headers.end()) {
        length = parseDecimalInteger(header->second).value_or(0);
    }
    if (length < 0) {
        return std::nullopt;
    }
    const std::string_view rest = data.substr(headerEnd + 4);
    if (std::uint64_t(length) > rest.size()) {
        return std::nullopt;
    }
    request.body = std::string(rest.substr(0, std::size_t(length)));
    return request;
}

std::string HTTPResponse::serialize() const
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}
