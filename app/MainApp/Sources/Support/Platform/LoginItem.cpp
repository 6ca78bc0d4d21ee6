#include "Support/Platform/LoginItem.h"

#include "Support/FileSystem.h"
#include "Support/WorkerThreads.h"

#include <cerrno>
#include <fstream>
#include <ostream>
#include <sstream>
#include <system_error>

std::string_view toString(LoginItemStatus status) noexcept
{
    switch (status) {
    case LoginItemStatus::enabled:
        return "enabled";
    case LoginItemStatus::notRegistered:
        return "notRegistered";
    case LoginItemStatus::requiresApproval:
        return "requiresApproval";
    case LoginItemStatus::notFound:
        return "notFound";
    }
    return "notFound";
}

std::ostream& operator<<(std::ostream& os, LoginItemStatus status) { return os << toString(status); }

std::string LoginItemError::userMessage() const
{
    switch (kind) {
    case Kind::pathNotRepresentable:
        return "The app's location can't be written into a login entry.";
    case Kind::writeFailed:
        return "Couldn't write the login entry: " + std::generic_category().message(systemError) + ".";
    case Kind::removeFailed:
        return "Couldn't remove the login entry: " + std::generic_category().message(systemError) + ".";
    }
    return {};
}

bool LaunchAtLoginPolicy::isInstalledBuild(const std::filesystem::path& executable, const std::filesystem::path& home)
{
    const std::string path = executable.lexically_normal().string();
    const auto under = [&](const std::string& folder) { return !folder.empty() && path.starts_with(folder); };
    const std::string local = home.empty() ? std::string() : (home / ".local").lexically_normal().string() + "/";
    return under("/usr/") || under("/opt/") || under(local);
}

LaunchAtLoginPresentation LaunchAtLoginPolicy::presentation(LoginItemStatus status, bool isInstalledBuild)
{
    switch (status) {
    case LoginItemStatus::enabled:
        return {true, true,
                isInstalledBuild ? std::nullopt : std::optional<std::string>("Development build. This copy is registered."),
                false};
    case LoginItemStatus::requiresApproval:
        return {false, true, "Approve Tallyhollow in Settings → General → Login Items.", true};
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
        return {false, true,
                isInstalledBuild ? std::nullopt
                                 : std::optional<std::string>("Development build. Registers this copy of the app."),
                false};
    }
    return {};
}

namespace {

constexpr std::string_view reservedInQuotes = "\"`$\\";

// A string value's own escapes: \s \n \t \r \\.
std::string unescapeString(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (const char next = value[i + 1]) {
        case 's':
            out += ' ';
            ++i;
            break;
        case 'n':
            out += '\n';
            ++i;
            break;
        case 't':
            out += '\t';
            ++i;
            break;
        case 'r':
            out += '\r';
            ++i;
            break;
        case '\\':
            out += '\\';
            ++i;
            break;
        default:
            out += '\\';  // not a string escape: left for the quoting rules
            (void)next;
            break;
        }
    }
    return out;
}

std::string replacePercent(std::string argument)
{
    std::string out;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        out += argument[i];
        if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') {
            ++i;
        }
    }
    return out;
}

struct EntryFields {
    std::optional<std::string> exec;
    bool hidden = false;
    bool disabled = false;
};

std::optional<EntryFields> readEntry(const std::filesystem::path& path)
{
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    EntryFields fields;
    bool inMainGroup = false;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string::npos) {
            continue;
        }
        auto trim = [](std::string text) {
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(text.begin());
            return text;
        };
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (key == "Exec") {
            fields.exec = value;
        } else if (key == "Hidden") {
            fields.hidden = value == "true";
        } else if (key == "X-GNOME-Autostart-enabled") {
            fields.disabled = value == "false";
        }
    }
    if (file.bad()) {
        return std::nullopt;
    }
    return fields;
}

}  // namespace

std::optional<std::string> DesktopEntryExec::quoteArgument(std::string_view argument)
{
    std::string quoted = "\"";
    for (const char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::nullopt;  // a control character has no form an Exec key can carry
        }
        if (reservedInQuotes.find(c) != std::string_view::npos) {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    // The string escapes come on top of the quoting: a backslash is written twice.
    std::string written;
    for (const char c : quoted) {
        written += c;
        if (c == '\\') {
            written += '\\';
        }
    }
    return written;
}

std::optional<std::vector<std::string>> DesktopEntryExec::split(std::string_view value)
{
    const std::string text = unescapeString(value);
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '\\' && i + 1 < text.size() && reservedInQuotes.find(text[i + 1]) != std::string_view::npos) {
                    argument += text[i + 1];
                    i += 2;
                    continue;
                }
                argument += c;
                ++i;
            }
            if (!closed || (i < text.size() && text[i] != ' ')) {
                return std::nullopt;
            }
        } else {
            while (i < text.size() && text[i] != ' ') {
                argument += text[i++];
            }
        }
        arguments.push_back(replacePercent(std::move(argument)));
    }
    return arguments;
}

QCoro::Task<LoginItemStatus> LoginItemManaging::currentStatus()
{
    auto read = awaitOnWorker([this] { return registrationStatus(); });
    co_return co_await std::move(read);
}

QCoro::Task<LoginItemOutcome> LoginItemManaging::applying(bool enabled)
{
    auto work = awaitOnWorker([this, enabled] {
        LoginItemOutcome outcome;
        if (const auto set = setEnabled(enabled); !set) {
            outcome.failure = set.error().userMessage();
        }
        outcome.status = registrationStatus();
        return outcome;
    });
    co_return co_await std::move(work);
}

MainAppLoginItem::MainAppLoginItem(const Environment& environment, std::filesystem::path executable)
    : m_entry(entryPath(environment)), m_executable(std::move(executable))
{
}

std::filesystem::path MainAppLoginItem::entryPath(const Environment& environment)
{
    std::filesystem::path config;
    if (const auto found = environment.find("XDG_CONFIG_HOME");
        found != environment.end() && std::filesystem::path(found->second).is_absolute()) {
        config = found->second;
    } else if (const auto home = environment.find("HOME"); home != environment.end()) {
        config = std::filesystem::path(home->second) / ".config";
    }
    return config / "autostart" / entryName;
}

std::expected<std::string, LoginItemError> MainAppLoginItem::entryText() const
{
    const auto exec = DesktopEntryExec::quoteArgument(m_executable.string());
    if (!exec) {
        return std::unexpected(LoginItemError {LoginItemError::Kind::pathNotRepresentable, 0});
    }
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Tallyhollow\n"
         << "Exec=" << *exec << ' ' << loginItemArgument << '\n'
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

LoginItemStatus MainAppLoginItem::registrationStatus() const
{
    std::error_code error;
    if (!std::filesystem::exists(m_entry, error)) {
        return error ? LoginItemStatus::notFound : LoginItemStatus::notRegistered;
    }
    const auto fields = readEntry(m_entry);
    if (!fields || !fields->exec) {
        return LoginItemStatus::notFound;
    }
    const auto arguments = DesktopEntryExec::split(*fields->exec);
    if (!arguments || arguments->empty() || std::filesystem::path(arguments->front()) != m_executable) {
        return LoginItemStatus::notFound;  // another program's entry under our name
    }
    return fields->hidden || fields->disabled ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
}

std::expected<void, LoginItemError> MainAppLoginItem::setEnabled(bool enabled)
{
    if (!enabled) {
        std::error_code error;
        std::filesystem::remove(m_entry, error);
        if (error) {
            return std::unexpected(LoginItemError {LoginItemError::Kind::removeFailed, error.value()});
        }
        return {};
    }
    const auto text = entryText();
    if (!text) {
        return std::unexpected(text.error());
    }
    std::error_code error;
    std::filesystem::create_directories(m_entry.parent_path(), error);
    if (error) {
        return std::unexpected(LoginItemError {LoginItemError::Kind::writeFailed, error.value()});
    }
    // The session reads the entry: readable by the user, written whole or not at all.
    AtomicWriteOptions options;
    options.mode = 0644;
    if (const auto written = writeFileAtomically(m_entry, *text, options); !written) {
        return std::unexpected(LoginItemError {LoginItemError::Kind::writeFailed, written.error().systemError});
    }
    return {};
}
