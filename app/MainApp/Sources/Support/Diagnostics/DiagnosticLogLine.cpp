#include "Support/Diagnostics/DiagnosticLogLine.h"

#include <charconv>
#include <ctime>

namespace DiagnosticLogLine {

namespace {

void appendTime(std::string& out, std::chrono::system_clock::time_point when)
{
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(when);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char buffer[40];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
    const auto fraction = (milliseconds.time_since_epoch().count() % 1000 + 1000) % 1000;
    buffer[length++] = '.';
    buffer[length++] = char('0' + fraction / 100);
    buffer[length++] = char('0' + fraction / 10 % 10);
    buffer[length++] = char('0' + fraction % 10);
    buffer[length++] = 'Z';
    out.append(buffer, length);
}

// Drops continuation bytes at the cut, so the line stays valid UTF-8.
void cutAtCharacter(std::string& out, std::size_t limit)
{
    if (out.size() <= limit) {
        return;
    }
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    out.resize(cut);
}

}  // namespace

std::string format(std::chrono::system_clock::time_point when, std::string_view level, std::string_view category,
                   pid_t pid, std::string_view text)
{
    std::string out;
    out.reserve(64 + category.size() + text.size());
    appendTime(out, when);
    out += ' ';
    out += level;
    out += ' ';
    out += category;
    out += '[';
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, pid);
    out.append(digits, ec == std::errc {} ? end : digits);
    out += "]: ";
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
        if (out.size() >= maximumBytes) {
            break;
        }
    }
    cutAtCharacter(out, maximumBytes - 1);
    out += '\n';
    return out;
}

}  // namespace DiagnosticLogLine
