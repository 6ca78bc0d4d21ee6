#include "Detection/CallAppResolver.h"

#include "ProcessTreeEnumerator.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string lowercase(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::vector<fs::path> splitPaths(const char* value, const char* fallback)
{
    std::vector<fs::path> paths;
    std::stringstream stream(value && *value ? value : fallback);
    for (std::string part; std::getline(stream, part, ':');) {
        if (!part.empty()) paths.emplace_back(part);
    }
    return paths;
}

// First word of an Exec line, quotes removed; an "env VAR=value" prefix is skipped.
std::string programOf(const std::string& exec)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (const char c : exec) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    std::size_t i = 0;
    if (i < words.size() && words[i] == "env") {
        ++i;
        while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
    }
    return i < words.size() ? words[i] : std::string();
}

std::optional<fs::path> resolveProgram(const std::string& program)
{
    if (program.empty()) return std::nullopt;
    std::error_code error;
    if (program.find('/') != std::string::npos) {
        const fs::path resolved = fs::weakly_canonical(program, error);
        return error ? std::nullopt : std::optional(resolved);
    }
    for (const auto& folder : splitPaths(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin")) {
        const fs::path candidate = folder / program;
        if (fs::exists(candidate, error)) {
            const fs::path resolved = fs::canonical(candidate, error);
            if (!error) return resolved;
        }
    }
    return std::nullopt;
}

std::optional<DesktopApplication> readDesktopFile(const fs::path& file, const std::string& desktopID, const std::string& locale)
{
    std::ifstream in(file);
    if (!in) return std::nullopt;
    const std::string language = locale.substr(0, locale.find_first_of("_.@"));
    const std::string country = locale.substr(0, locale.find_first_of(".@"));
    std::map<std::string, std::string> values;
    bool inEntry = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        values.try_emplace(std::move(key), std::move(value));
    }
    const auto value = [&values](const std::string& key) {
        const auto found = values.find(key);
        return found == values.end() ? std::optional<std::string>() : std::optional(found->second);
    };
    if (value("Type").value_or("Application") != "Application") return std::nullopt;
    DesktopApplication application;
    application.desktopID = desktopID;
    application.name = value("Name[" + country + "]").value_or(value("Name[" + language + "]").value_or(value("Name").value_or("")));
    application.icon = value("Icon").value_or("");
    application.visible = value("NoDisplay").value_or("false") != "true" && value("Hidden").value_or("false") != "true";
    for (const auto& key : {"TryExec", "Exec"}) {
        if (const auto exec = value(key)) {
            if (auto program = resolveProgram(programOf(*exec))) application.executables.push_back(std::move(*program));
        }
    }
    return application;
}

bool isInside(const fs::path& path, const fs::path& folder)
{
    const std::string text = path.string();
    const std::string prefix = folder.string() + "/";
    return text.starts_with(prefix);
}

}  // namespace

DesktopApplicationIndex DesktopApplicationIndex::load(const std::string& locale)
{
    std::vector<fs::path> folders;
    const char* home = std::getenv("HOME");
    const std::string defaultDataHome = std::string(home ? home : "") + "/.local/share";
    for (const auto& folder : splitPaths(std::getenv("XDG_DATA_HOME"), defaultDataHome.c_str())) folders.push_back(folder / "applications");
    for (const auto& folder : splitPaths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
        folders.push_back(folder / "applications");
    return loadFrom(folders, locale);
}

DesktopApplicationIndex DesktopApplicationIndex::loadFrom(const std::vector<fs::path>& applicationFolders, const std::string& locale)
{
    DesktopApplicationIndex index;
    std::set<std::string> seen;
    for (const auto& folder : applicationFolders) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (!it->is_regular_file(error) || it->path().extension() != ".desktop") continue;
            // Ids of entries in subfolders join the folder names with "-".
            std::string id = fs::relative(it->path(), folder, error).replace_extension().string();
            std::ranges::replace(id, '/', '-');
            if (!seen.insert(id).second) continue;
            if (auto application = readDesktopFile(it->path(), id, locale)) index.m_applications.push_back(std::move(*application));
        }
    }
    return index;
}

const DesktopApplication* DesktopApplicationIndex::forExecutable(const fs::path& executable, const std::optional<fs::path>& bundle) const
{
    for (const auto& application : m_applications) {
        if (std::ranges::find(application.executables, executable) != application.executables.end()) return &application;
    }
    if (!bundle) return nullptr;
    for (const auto& application : m_applications) {
        if (std::ranges::any_of(application.executables, [&bundle](const fs::path& p) { return isInside(p, *bundle); }))
            return &application;
    }
    return nullptr;
}

CallAppResolver::CallAppResolver(DesktopApplicationIndex applications, int32_t ownPID)
    : m_applications(std::move(applications)), m_ownPID(ownPID)
{
}

std::optional<fs::path> CallAppResolver::bundleOf(const fs::path& executable)
{
    const fs::path folder = executable.parent_path();
    const std::string name = folder.filename().string();
    if (name == "bin" || name == "sbin" || folder == "/" || folder.empty()) return std::nullopt;
    // Shared folders hold many applications: a program lying loose in /tmp or /opt is not the
    // application installed in a folder below it.
    static const std::set<fs::path> shared = {"/usr/lib", "/usr/lib64", "/usr/libexec", "/usr/local", "/usr/share"};
    if (folder.parent_path() == "/" || shared.contains(folder)) return std::nullopt;
    return folder;
}

bool CallAppResolver::isSystemExcluded(const std::string& bundleIdentifier)
{
    const std::string id = lowercase(bundleIdentifier);
    // The speech services and the sound server itself record and play all the time.
    static const std::set<std::string> linuxServices = {"speech-dispatcher", "sd_espeak-ng", "sd_espeak", "sd_dummy",
                                                        "sd_generic",        "pulseaudio",   "pipewire",  "pipewire-pulse",
                                                        "wireplumber"};
    if (linuxServices.contains(id)) return true;
    if (!id.starts_with("com.apple.")) return false;
    static const std::set<std::string> ignoredSystemBundleIdentifiers = {
        lowercase("com.apple.Siri"), lowercase("com.apple.assistantd"), lowercase("com.apple.speech.recognition"),
        lowercase("com.apple.SpeechRecognitionCore")};
    if (ignoredSystemBundleIdentifiers.contains(id)) return true;
    for (const char* part : {"dictation", "speechrecognition", "corespeech", "assistant"}) {
        if (id.find(part) != std::string::npos) return true;
    }
    return false;
}

std::optional<ResolvedCallApp> CallAppResolver::resolve(const AudioProcessActivity& activity,
                                                        const std::set<std::string>& ignoredBundleIdentifiers,
                                                        const std::optional<std::string>& applicationName) const
{
    const int32_t pid = activity.id.pid;
    if (pid == m_ownPID) return std::nullopt;
    const auto executableText = audiotap::ProcessTreeEnumerator::executablePath(pid);
    std::optional<fs::path> executable;
    std::optional<fs::path> bundle;
    if (executableText) {
        executable = fs::path(*executableText);
        bundle = bundleOf(*executable);
    }
    const DesktopApplication* application = executable ? m_applications.forExecutable(*executable, bundle) : nullptr;

    ResolvedCallApp resolved;
    if (application) {
        resolved.bundleIdentifier = application->desktopID;
    } else if (activity.bundleIdentifier && !activity.bundleIdentifier->empty()) {
        resolved.bundleIdentifier = *activity.bundleIdentifier;
    } else {
        resolved.bundleIdentifier = "pid." + std::to_string(pid);
        resolved.canBeIgnored = false;
    }
    if (isSystemExcluded(resolved.bundleIdentifier)) return std::nullopt;
    const std::string lowered = lowercase(resolved.bundleIdentifier);
    if (lowered == lowercase(std::string(ownBundleIdentifier))) return std::nullopt;
    if (std::ranges::any_of(ignoredBundleIdentifiers, [&lowered](const std::string& b) { return lowercase(b) == lowered; }))
        return std::nullopt;

    if (application) {
        resolved.appName = application->name;
    } else if (applicationName && !applicationName->empty()) {
        resolved.appName = *applicationName;
    } else if (activity.bundleIdentifier) {
        resolved.appName = *activity.bundleIdentifier;
    } else {
        resolved.appName = "Audio process " + std::to_string(pid);
    }

    // The outermost ancestor that still runs from the same bundle: a call app's media helper
    // is recorded as part of the app it belongs to.
    resolved.rootPID = pid;
    if (bundle) {
        for (auto parent = audiotap::ProcessTreeEnumerator::parentPID(pid); parent && *parent > 1;
             parent = audiotap::ProcessTreeEnumerator::parentPID(*parent)) {
            const auto parentExecutable = audiotap::ProcessTreeEnumerator::executablePath(*parent);
            if (!parentExecutable || bundleOf(*parentExecutable) != bundle) break;
            resolved.rootPID = *parent;
        }
    }
    return resolved;
}
