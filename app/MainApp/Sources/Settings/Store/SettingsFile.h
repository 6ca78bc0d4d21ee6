#pragma once

#include "Support/JsonEncoding.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct SettingsFileError {
    enum class Kind {
        unreadable,      // the file exists but could not be read
        corrupt,         // not a settings document (truncated, not JSON, wrong shape)
        setAsideFailed,  // a bad file could not be renamed out of the way, so it is left alone
        writesRefused,   // writing now would overwrite that bad file
        encodingFailed,  // the values could not be written as JSON
        writeFailed,     // the atomic replace failed
    };
    Kind kind;
    std::filesystem::path path;
    int systemError = 0;
    std::string detail;  // for logs: the parser's or file system's words, never a value

    std::string userMessage() const;
    friend bool operator==(const SettingsFileError&, const SettingsFileError&) = default;
};

std::string_view toString(SettingsFileError::Kind kind);

using SettingsWriteResult = std::expected<void, SettingsFileError>;

// Bytes kept under a key (the "data" kind).
struct SettingsData {
    std::string bytes;
    friend bool operator==(const SettingsData&, const SettingsData&) = default;
};

// An entry whose type tag this build does not know, or whose value does not fit its tag.
// It is kept as written so a newer build's values survive, and reads as "another type".
struct SettingsOpaqueEntry {
    nlohmann::json entry;
    friend bool operator==(const SettingsOpaqueEntry&, const SettingsOpaqueEntry&) = default;
};

// The application's preferences domain: one JSON file in which every value carries its type
// ({"type": "bool", "value": true}), so a value read back has the kind it was written with.
// Reads come from memory; changes stay in memory until commit(), which replaces the whole
// file atomically with mode 0600. Main thread only, like the settings object that owns it.
class SettingsFile {
public:
    using Value = std::variant<bool, std::int64_t, double, float, std::string, std::vector<std::string>,
                               std::map<std::string, std::string>, jsonenc::Timestamp, SettingsData, SettingsOpaqueEntry>;
    using Environment = std::map<std::string, std::string>;
    using Clock = std::function<jsonenc::Timestamp()>;

    // What opening found: a bad file is renamed aside (its new name) and the domain starts empty.
    struct LoadReport {
        std::optional<std::filesystem::path> setAsideAs;
        std::optional<SettingsFileError> problem;
        friend bool operator==(const LoadReport&, const LoadReport&) = default;
    };

    static constexpr std::string_view applicationFolder = "com.tallyhollow.app";
    static constexpr std::string_view fileName = "settings.json";

    // $XDG_CONFIG_HOME (when absolute) or $HOME/.config, then "com.tallyhollow.app/settings.json".
    static std::filesystem::path defaultLocation(const Environment& environment);
    static Environment processEnvironment();

    // Never fails: a missing file is an empty domain; an unreadable or corrupt one is renamed
    // to "settings.json.corrupt-<UTC yyyyMMdd-HHmmss>" and the domain starts empty. When that
    // rename fails too, the domain is empty and every commit is refused, so the bad file is
    // never overwritten blindly.
    static SettingsFile open(std::filesystem::path path, const Clock& now = systemClock);

    static jsonenc::Timestamp systemClock();

    SettingsFile(SettingsFile&&) noexcept = default;
    SettingsFile& operator=(SettingsFile&&) noexcept = default;
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const std::filesystem::path& path() const noexcept { return m_path; }
    const LoadReport& loadReport() const noexcept { return m_loadReport; }

    bool contains(std::string_view key) const;
    std::vector<std::string> keys() const;
    const Value* value(std::string_view key) const;

    // Each gives none for a missing key or a value of another kind. A number reads as any
    // number kind (an integer as a double); an integer needs the integer kind.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<float> float32(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
    std::optional<std::map<std::string, std::string>> stringMap(std::string_view key) const;
    std::optional<jsonenc::Timestamp> date(std::string_view key) const;
    std::optional<SettingsData> data(std::string_view key) const;

    void set(std::string_view key, Value value);
    void remove(std::string_view key);

    // True when set() or remove() changed something since the last successful commit.
    bool hasUncommittedChanges() const noexcept { return m_dirty; }

    // Writes every value to the file now (also when nothing changed, so a failed earlier
    // write is retried).
    [[nodiscard]] SettingsWriteResult commit();

    // The exact document commit() writes.
    std::expected<std::string, SettingsFileError> encode() const;

private:
    explicit SettingsFile(std::filesystem::path path) : m_path(std::move(path)) {}

    std::filesystem::path m_path;
    std::map<std::string, Value, std::less<>> m_values;
    LoadReport m_loadReport;
    bool m_dirty{false};
    bool m_writesRefused{false};
};
