#include "Assistants/AssistantAppLocator.h"

#include <QProcess>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream stream(text);
    while (std::getline(stream, piece, separator)) {
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
    }
    return pieces;
}

std::string readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The Exec value of the [Desktop Entry] group, its string escapes undone.
std::optional<std::string> execValue(const std::string& entry)
{
    bool inGroup = false;
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[")) {
            inGroup = line.starts_with("[Desktop Entry]");
            continue;
        }
        if (!inGroup || !line.starts_with("Exec")) {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos || line.find_first_not_of(' ', 4) != equals) {
            continue;
        }
        std::string value;
        const std::string raw = line.substr(line.find_first_not_of(' ', equals + 1) == std::string::npos ? line.size()
                                                                                                        : line.find_first_not_of(' ', equals + 1));
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                const char next = raw[++i];
                value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
            } else {
                value += raw[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

// The process at `folder` runs `program`: as its executable, or as the script its interpreter
// was started with (argv[1]).
bool runs(const fs::path& folder, const fs::path& program)
{
    std::error_code error;
    if (fs::read_symlink(folder / "exe", error) == program) {
        return true;
    }
    const std::string commandLine = readAll(folder / "cmdline");
    std::size_t start = 0;
    for (int index = 0; index < 2 && start < commandLine.size(); ++index) {
        const auto end = std::min(commandLine.find('\0', start), commandLine.size());
        const std::string argument = commandLine.substr(start, end - start);
        if (argument.starts_with("/") && fs::canonical(argument, error) == program && !error) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

AssistantAppLocator::AssistantAppLocator(std::string home, Environment environment)
    : m_home(std::move(home))
    , m_environment(std::move(environment))
{
}

std::optional<fs::path> AssistantAppLocator::appPath(std::string_view id) const
{
    const auto value = [&](const char* name) {
        const auto found = m_environment.find(name);
        return found == m_environment.end() ? std::string() : found->second;
    };
    std::vector<std::string> folders;
    const std::string dataHome = value("XDG_DATA_HOME");
    folders.push_back(dataHome.starts_with("/") ? dataHome : m_home + "/.local/share");
    const std::string dataDirs = value("XDG_DATA_DIRS");
    for (const auto& folder : split(dataDirs.empty() ? "/usr/local/share:/usr/share" : dataDirs, ':')) {
        folders.push_back(folder);
    }
    for (const auto& folder : folders) {
        const fs::path entry = fs::path(folder) / "applications" / (std::string(id) + ".desktop");
        std::error_code error;
        if (fs::is_regular_file(entry, error)) {
            return entry;
        }
    }
    return std::nullopt;
}

fs::path AssistantAppLocator::claudeConfigDir() const
{
    const auto found = m_environment.find("XDG_CONFIG_HOME");
    const bool absolute = found != m_environment.end() && found->second.starts_with("/");
    return fs::path(absolute ? found->second : m_home + "/.config") / "Claude";
}

fs::path AssistantAppLocator::claudeInstallationsFile() const
{
    return claudeConfigDir() / "extensions-installations.json";
}

fs::path AssistantAppLocator::claudeExtensionSettingsFile() const
{
    return claudeConfigDir() / "Claude Extensions Settings" / "local.mcpb.tallyhollow.tallyhollow.json";
}

std::optional<std::vector<std::string>> AssistantAppLocator::openCommand(const std::string& desktopEntry, const std::string& file)
{
    const auto exec = execValue(desktopEntry);
    if (!exec) {
        return std::nullopt;
    }
    // Words split at blanks outside double quotes; inside them a backslash escapes ", `, $ and \.
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    bool hadFileCode = false;
    for (std::size_t i = 0; i < exec->size(); ++i) {
        const char c = (*exec)[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec->size()) {
                word += (*exec)[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec->size()) {
            const char code = (*exec)[++i];
            if (code == '%') {
                word += '%';
            } else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
                word += file;
                hadFileCode = true;
            }
            // Other field codes (%i, %c, %k and the deprecated ones) are dropped.
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    std::erase_if(words, [](const std::string& w) { return w.empty(); });
    if (words.empty()) {
        return std::nullopt;
    }
    if (!hadFileCode && !file.empty()) {
        words.push_back(file);
    }
    return words;
}

std::optional<fs::path> AssistantAppLocator::program(const fs::path& entry) const
{
    const auto command = openCommand(readAll(entry), "");
    if (!command) {
        return std::nullopt;
    }
    const std::string& first = command->front();
    if (first.starts_with("/")) {
        return first;
    }
    const auto path = m_environment.find("PATH");
    for (const auto& folder : split(path == m_environment.end() ? "/usr/bin:/bin" : path->second, ':')) {
        const fs::path candidate = fs::path(folder) / first;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool AssistantAppLocator::open(const fs::path& entry, const std::string& file) const
{
    const auto command = openCommand(readAll(entry), file);
    const auto executable = program(entry);
    if (!command || !executable) {
        return false;
    }
    QStringList arguments;
    for (std::size_t i = 1; i < command->size(); ++i) {
        arguments << QString::fromStdString((*command)[i]);
    }
    QProcess process;
    process.setProgram(QString::fromStdString(executable->string()));
    process.setArguments(arguments);
    QProcessEnvironment environment;
    for (const auto& [name, value] : m_environment) {
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

bool AssistantAppLocator::launchedBefore(const fs::path& entry, std::chrono::system_clock::time_point moment) const
{
    const auto executable = program(entry);
    if (!executable) {
        return false;
    }
    for (const auto started : startTimes(*executable)) {
        if (started < moment) {
            return true;
        }
    }
    return false;
}

std::vector<std::chrono::system_clock::time_point> AssistantAppLocator::startTimes(const fs::path& program)
{
    std::error_code error;
    const fs::path wanted = fs::canonical(program, error);
    if (error) {
        return {};
    }
    // Boot time from /proc/stat; a process's start from field 22 of its stat, in clock ticks.
    long long bootSeconds = 0;
    std::istringstream stat(readAll("/proc/stat"));
    for (std::string line; std::getline(stat, line);) {
        if (line.starts_with("btime ")) {
            bootSeconds = std::stoll(line.substr(6));
        }
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    std::vector<std::chrono::system_clock::time_point> times;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (!runs(it->path(), wanted)) {
            continue;
        }
        const std::string fields = readAll(it->path() / "stat");
        const auto close = fields.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(fields.substr(close + 2));
        std::string field;
        for (int index = 3; index <= 22 && rest >> field; ++index) {
        }
        const double seconds = double(bootSeconds) + std::stod(field.empty() ? "0" : field) / double(ticks);
        times.push_back(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds))));
    }
    return times;
}
