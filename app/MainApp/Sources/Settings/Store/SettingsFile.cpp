#include "Settings/Store/SettingsFile.h"

#include "Support/FileDescriptor.h"

#include "Support/FileSystem.h"
#include "Support/Logging.h"

#include <QByteArray>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

TALLYHOLLOW_LOG(settingsFileLog, "Settings")

namespace {

constexpr std::string_view formatName = "com.tallyhollow.settings";
constexpr int formatVersion = 1;

namespace tag {
constexpr std::string_view boolean = "bool";
constexpr std::string_view integer = "int";
constexpr std::string_view number = "double";
constexpr std::string_view float32 = "float";
constexpr std::string_view string = "string";
constexpr std::string_view strings = "strings";
constexpr std::string_view stringMap = "stringMap";
constexpr std::string_view date = "date";
constexpr std::string_view data = "data";
}  // namespace tag


// The file's bytes; none when there is no file; an error when it exists but can't be read.
std::expected<std::optional<std::string>, SettingsFileError> readWholeFile(const std::filesystem::path& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return std::optional<std::string>();
        }
        return std::unexpected(SettingsFileError{SettingsFileError::Kind::unreadable, path, errno, "open"});
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(SettingsFileError{SettingsFileError::Kind::unreadable, path, errno, "read"});
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, std::size_t(count));
    }
    return std::optional<std::string>(std::move(bytes));
}

std::string twoDigits(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02u", value % 100);
    return text;
}

// "yyyyMMdd-HHmmss" in UTC.
std::string compactUtcStamp(jsonenc::Timestamp time)
{
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::seconds>(time - day));
    char year[8];
    std::snprintf(year, sizeof year, "%04d", int(date.year()));
    return year + twoDigits(unsigned(date.month())) + twoDigits(unsigned(date.day())) + "-"
        + twoDigits(unsigned(clock.hours().count())) + twoDigits(unsigned(clock.minutes().count()))
        + twoDigits(unsigned(clock.seconds().count()));
}

std::optional<SettingsFile::Value> decodeTagged(std::string_view type, const nlohmann::json& value)
{
    if (type == tag::boolean && value.is_boolean()) {
        return SettingsFile::Value(value.get<bool>());
    }
    if (type == tag::integer && value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return SettingsFile::Value(value.get<std::int64_t>());
    }
    if (type == tag::number || type == tag::float32) {
        const auto number = jsonenc::decodeDouble(value, jsonenc::NonFiniteFloats::asStrings);
        if (!number) {
            return std::nullopt;
        }
        if (type == tag::number) {
            return SettingsFile::Value(*number);
        }
        return SettingsFile::Value(static_cast<float>(*number));
    }
    if (type == tag::string && value.is_string()) {
        return SettingsFile::Value(value.get<std::string>());
    }
    if (type == tag::strings && value.is_array()) {
        std::vector<std::string> list;
        for (const auto& element : value) {
            if (!element.is_string()) {
                return std::nullopt;
            }
            list.push_back(element.get<std::string>());
        }
        return SettingsFile::Value(std::move(list));
    }
    if (type == tag::stringMap && value.is_object()) {
        std::map<std::string, std::string> map;
        for (const auto& [key, element] : value.items()) {
            if (!element.is_string()) {
                return std::nullopt;
            }
            map.emplace(key, element.get<std::string>());
        }
        return SettingsFile::Value(std::move(map));
    }
    if (type == tag::date && value.is_string()) {
        const auto time = jsonenc::parseIso8601(value.get<std::string>());
        if (!time) {
            return std::nullopt;
        }
        return SettingsFile::Value(*time);
    }
    if (type == tag::data && value.is_string()) {
        const auto text = value.get<std::string>();
        auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return std::nullopt;
        }
        return SettingsFile::Value(SettingsData{decoded.decoded.toStdString()});
    }
    return std::nullopt;
}

SettingsFile::Value decodeEntry(const nlohmann::json& entry)
{
    if (entry.is_object()) {
        const auto type = entry.find("type");
        const auto value = entry.find("value");
        if (type != entry.end() && type->is_string() && value != entry.end()) {
            if (auto decoded = decodeTagged(type->get<std::string>(), *value)) {
                return std::move(*decoded);
            }
        }
    }
    return SettingsOpaqueEntry{entry};
}

std::expected<nlohmann::json, jsonenc::JsonError> encodeEntry(const SettingsFile::Value& value)
{
    struct Encoder {
        using Result = std::expected<nlohmann::json, jsonenc::JsonError>;
        static nlohmann::json tagged(std::string_view type, nlohmann::json value)
        {
            return nlohmann::json{{"type", type}, {"value", std::move(value)}};
        }
        Result operator()(bool v) const { return tagged(tag::boolean, v); }
        Result operator()(std::int64_t v) const { return tagged(tag::integer, v); }
        Result operator()(double v) const
        {
            auto number = jsonenc::encodeDouble(v, jsonenc::NonFiniteFloats::asStrings);
            if (!number) {
                return std::unexpected(number.error());
            }
            return tagged(tag::number, std::move(*number));
        }
        Result operator()(float v) const
        {
            // A float widens to a double exactly, and the shortest text of that double reads back to it.
            auto number = jsonenc::encodeDouble(double(v), jsonenc::NonFiniteFloats::asStrings);
            if (!number) {
                return std::unexpected(number.error());
            }
            return tagged(tag::float32, std::move(*number));
        }
        Result operator()(const std::string& v) const { return tagged(tag::string, v); }
        Result operator()(const std::vector<std::string>& v) const { return tagged(tag::strings, v); }
        Result operator()(const std::map<std::string, std::string>& v) const { return tagged(tag::stringMap, v); }
        Result operator()(jsonenc::Timestamp v) const
        {
            auto text = jsonenc::formatIso8601(v, jsonenc::FractionalSeconds::milliseconds);
            if (!text) {
                return std::unexpected(text.error());
            }
            return tagged(tag::date, *text);
        }
        Result operator()(const SettingsData& v) const
        {
            return tagged(tag::data, QByteArray::fromStdString(v.bytes).toBase64().toStdString());
        }
        Result operator()(const SettingsOpaqueEntry& v) const { return v.entry; }
    };
    return std::visit(Encoder{}, value);
}

template <class T>
std::optional<T> valueAs(const SettingsFile::Value* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const T* typed = std::get_if<T>(value)) {
        return *typed;
    }
    return std::nullopt;
}

}  // namespace

std::string_view toString(SettingsFileError::Kind kind)
{
    switch (kind) {
    case SettingsFileError::Kind::unreadable:
        return "unreadable";
    case SettingsFileError::Kind::corrupt:
        return "corrupt";
    case SettingsFileError::Kind::setAsideFailed:
        return "setAsideFailed";
    case SettingsFileError::Kind::writesRefused:
        return "writesRefused";
    case SettingsFileError::Kind::encodingFailed:
        return "encodingFailed";
    case SettingsFileError::Kind::writeFailed:
        return "writeFailed";
    }
    return "unknown";
}

std::string SettingsFileError::userMessage() const
{
    const std::string reason = systemError != 0 ? std::string(" (") + std::strerror(systemError) + ")" : std::string();
    const std::string name = path.string();
    switch (kind) {
    case Kind::unreadable:
        return "Your settings file " + name + " couldn't be read" + reason + ", so Tallyhollow started with default settings.";
    case Kind::corrupt:
        return "Your settings file " + name + " was damaged, so Tallyhollow started with default settings.";
    case Kind::setAsideFailed:
        return "Your settings file " + name + " is damaged and couldn't be moved aside" + reason
            + ". Settings you change now won't be saved until it is moved or removed.";
    case Kind::writesRefused:
        return "Settings can't be saved while the damaged file " + name
            + " is in the way. Move or remove it, then change the setting again.";
    case Kind::encodingFailed:
        return "Tallyhollow couldn't write your settings: a value can't be stored.";
    case Kind::writeFailed:
        return "Tallyhollow couldn't save your settings to " + name + reason + ".";
    }
    return {};
}

std::filesystem::path SettingsFile::defaultLocation(const Environment& environment)
{
    std::filesystem::path configHome;
    if (const auto xdg = environment.find("XDG_CONFIG_HOME"); xdg != environment.end()) {
        const std::filesystem::path candidate(xdg->second);
        if (candidate.is_absolute()) {  // the XDG rule: a relative value is ignored
            configHome = candidate;
        }
    }
    if (configHome.empty()) {
        const auto home = environment.find("HOME");
        configHome = std::filesystem::path(home != environment.end() ? home->second : std::string()) / ".config";
    }
    return configHome / applicationFolder / fileName;
}

SettingsFile::Environment SettingsFile::processEnvironment()
{
    Environment environment;
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
        if (const char* value = std::getenv(name)) {
            environment.emplace(name, value);
        }
    }
    return environment;
}

jsonenc::Timestamp SettingsFile::systemClock()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

SettingsFile SettingsFile::open(std::filesystem::path path, const Clock& now)
{
    SettingsFile file(std::move(path));
    std::optional<SettingsFileError> problem;

    auto bytes = readWholeFile(file.m_path);
    if (!bytes) {
        problem = bytes.error();
    } else if (bytes->has_value()) {
        auto document = jsonenc::parse(**bytes);
        const nlohmann::json* values = nullptr;
        if (document && document->is_object()) {
            const auto found = document->find("values");
            if (found != document->end() && found->is_object()) {
                values = &*found;
            }
        }
        if (values == nullptr) {
            problem = SettingsFileError{SettingsFileError::Kind::corrupt, file.m_path, 0,
                                        document ? "not a settings document" : document.error().userMessage()};
        } else {
            for (const auto& [key, entry] : values->items()) {
                file.m_values.emplace(key, decodeEntry(entry));
            }
            return file;
        }
    } else {
        return file;  // no file yet
    }

    // Keep the bad file for the user (and for us) instead of writing defaults over it.
    const std::string base = file.m_path.string() + ".corrupt-" + compactUtcStamp(now());
    std::filesystem::path aside(base);
    std::error_code statusError;  // a name too long to exist is left for rename to refuse
    for (int attempt = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, statusError)); ++attempt) {
        aside = base + "-" + std::to_string(attempt);
    }
    if (::rename(file.m_path.c_str(), aside.c_str()) == 0) {
        file.m_loadReport = {aside, problem};
        qCWarning(settingsFileLog).noquote() << logging::Line("settings_file_set_aside")
                                                    .field("problem", toString(problem->kind))
                                                    .field("detail", problem->detail)
                                                    .field("moved_to", aside.filename().string())
                                                    .text();
    } else {
        const int error = errno;
        file.m_writesRefused = true;
        file.m_loadReport = {std::nullopt, SettingsFileError{SettingsFileError::Kind::setAsideFailed, file.m_path, error,
                                                             "rename"}};
        qCWarning(settingsFileLog).noquote() << logging::Line("settings_file_set_aside_failed")
                                                    .field("problem", toString(problem->kind))
                                                    .field("errno", error)
                                                    .note("— settings will not be saved this session")
                                                    .text();
    }
    return file;
}

bool SettingsFile::contains(std::string_view key) const
{
    return m_values.find(key) != m_values.end();
}

std::vector<std::string> SettingsFile::keys() const
{
    std::vector<std::string> keys;
    keys.reserve(m_values.size());
    for (const auto& [key, value] : m_values) {
        keys.push_back(key);
    }
    return keys;
}

const SettingsFile::Value* SettingsFile::value(std::string_view key) const
{
    const auto found = m_values.find(key);
    return found == m_values.end() ? nullptr : &found->second;
}

std::optional<bool> SettingsFile::boolean(std::string_view key) const
{
    return valueAs<bool>(value(key));
}

std::optional<std::int64_t> SettingsFile::integer(std::string_view key) const
{
    return valueAs<std::int64_t>(value(key));
}

std::optional<double> SettingsFile::number(std::string_view key) const
{
    const Value* stored = value(key);
    if (auto v = valueAs<double>(stored)) {
        return v;
    }
    if (auto v = valueAs<float>(stored)) {
        return double(*v);
    }
    if (auto v = valueAs<std::int64_t>(stored)) {
        return double(*v);
    }
    return std::nullopt;
}

std::optional<float> SettingsFile::float32(std::string_view key) const
{
    if (auto v = valueAs<float>(value(key))) {
        return v;
    }
    if (auto v = number(key)) {
        return static_cast<float>(*v);
    }
    return std::nullopt;
}

std::optional<std::string> SettingsFile::string(std::string_view key) const
{
    return valueAs<std::string>(value(key));
}

std::optional<std::vector<std::string>> SettingsFile::stringArray(std::string_view key) const
{
    return valueAs<std::vector<std::string>>(value(key));
}

std::optional<std::map<std::string, std::string>> SettingsFile::stringMap(std::string_view key) const
{
    return valueAs<std::map<std::string, std::string>>(value(key));
}

std::optional<jsonenc::Timestamp> SettingsFile::date(std::string_view key) const
{
    return valueAs<jsonenc::Timestamp>(value(key));
}

std::optional<SettingsData> SettingsFile::data(std::string_view key) const
{
    return valueAs<SettingsData>(value(key));
}

void SettingsFile::set(std::string_view key, Value value)
{
    const auto found = m_values.find(key);
    if (found == m_values.end()) {
        m_values.emplace(std::string(key), std::move(value));
        m_dirty = true;
    } else if (!(found->second == value)) {
        found->second = std::move(value);
        m_dirty = true;
    }
}

void SettingsFile::remove(std::string_view key)
{
    const auto found = m_values.find(key);
    if (found != m_values.end()) {
        m_values.erase(found);
        m_dirty = true;
    }
}

std::expected<std::string, SettingsFileError> SettingsFile::encode() const
{
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [key, value] : m_values) {
        auto entry = encodeEntry(value);
        if (!entry) {
            return std::unexpected(SettingsFileError{SettingsFileError::Kind::encodingFailed, m_path, 0,
                                                     "key " + key + ": " + entry.error().userMessage()});
        }
        values[key] = std::move(*entry);
    }
    const nlohmann::json document{{"format", formatName}, {"version", formatVersion}, {"values", std::move(values)}};
    auto text = jsonenc::dumpCanonical(document);
    if (!text) {
        return std::unexpected(SettingsFileError{SettingsFileError::Kind::encodingFailed, m_path, 0, text.error().userMessage()});
    }
    return std::move(*text) + "\n";
}

SettingsWriteResult SettingsFile::commit()
{
    if (m_writesRefused) {
        return std::unexpected(SettingsFileError{SettingsFileError::Kind::writesRefused, m_path, 0, {}});
    }
    auto text = encode();
    if (!text) {
        return std::unexpected(text.error());
    }
    if (m_path.has_parent_path()) {
        if (auto folder = ensurePrivateFolder(m_path.parent_path()); !folder) {
            return std::unexpected(SettingsFileError{SettingsFileError::Kind::writeFailed, m_path, folder.error().systemError,
                                                     folder.error().userMessage()});
        }
    }
    if (auto written = writeFileAtomically(m_path, *text, {.mode = 0600, .beforeRename = {}}); !written) {
        return std::unexpected(SettingsFileError{SettingsFileError::Kind::writeFailed, m_path, written.error().systemError,
                                                 written.error().userMessage()});
    }
    m_dirty = false;
    return {};
}
