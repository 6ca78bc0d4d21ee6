#pragma once

#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"

#include "TemporaryFolder.h"

#include <nlohmann/json.hpp>


#include <fstream>
#include <memory>
#include <sstream>
#include <string>

// A settings file in a fresh folder, written and inspected as raw JSON.
class SettingsFolder {
public:
    std::filesystem::path file() const { return m_folder / "config" / "com.tallyhollow.app" / "settings.json"; }
    const std::filesystem::path& root() const { return m_folder.path(); }

    static nlohmann::json tagged(std::string_view type, nlohmann::json value)
    {
        return {{"type", type}, {"value", std::move(value)}};
    }

    void writeRaw(const std::string& bytes) const
    {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    void writeValues(const nlohmann::json& values) const
    {
        // Indented, unlike what the store writes, so a rewrite at start shows in the bytes.
        writeRaw(nlohmann::json{{"format", "com.tallyhollow.settings"}, {"version", 1}, {"values", values}}.dump(2));
    }
    std::string readRaw() const
    {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // The file's "values" object.
    nlohmann::json values() const { return nlohmann::json::parse(readRaw()).at("values"); }

    // Rewrites the file in another layout behind the store's back and returns its bytes:
    // any later write by the store changes them, even one that stores the same values.
    std::string reformat() const
    {
        std::string bytes = nlohmann::json::parse(readRaw()).dump(2);
        writeRaw(bytes);
        return bytes;
    }

    SettingsFile openFile(const SettingsFile::Clock& clock = SettingsFile::systemClock) const
    {
        return SettingsFile::open(file(), clock);
    }
    std::unique_ptr<AppSettings> openSettings(std::string keychainService = std::string(AppSettings::defaultKeychainService)) const
    {
        return std::make_unique<AppSettings>(openFile(), m_folder / "data", std::move(keychainService));
    }

private:
    TemporaryFolder m_folder;
};

// Fixed instants with whole milliseconds, as every stored date has.
inline jsonenc::Timestamp testTime(std::int64_t unixMilliseconds)
{
    return jsonenc::Timestamp(std::chrono::milliseconds(unixMilliseconds));
}
