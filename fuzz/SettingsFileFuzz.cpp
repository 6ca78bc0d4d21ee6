// The settings file read at every launch: a damaged one is set aside, never a crash.
#include "FuzzSupport.h"

#include "Settings/Store/SettingsFile.h"

#include <system_error>

fuzz::Seeds fuzz::seeds()
{
    // Rows of the settings file tests: a sound document and damaged ones.
    return {
        {"values",
         R"({"format":"com.tallyhollow.settings","version":1,"values":{"micName":{"type":"string","value":"Ann"},)"
         R"("launchCount":{"type":"integer","value":3},"level":{"type":"double","value":0.25},)"
         R"("enabled":{"type":"bool","value":true},"seen":{"type":"date","value":"2024-01-02T03:04:05.678Z"},)"
         R"("names":{"type":"stringArray","value":["a","b"]},"blob":{"type":"data","value":"AAEC"}}})"},
        {"values-not-object", R"({"format":"com.tallyhollow.settings","version":1,"values":[]})"},
        {"invalid-utf8", "{\"values\":{\"micName\":{\"type\":\"string\",\"value\":\"\xff\"}}}"},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::writeScratch("settings.json", fuzz::text(data, size));
    const auto now = [] { return jsonenc::Timestamp{}; };
    SettingsFile file = SettingsFile::open(path, now);
    for (const auto& key : file.keys()) (void)key;
    // A damaged file was moved aside; remove it so the scratch folder does not fill up.
    if (const auto& aside = file.loadReport().setAsideAs) {
        std::error_code ignored;
        std::filesystem::remove(*aside, ignored);
    }
    return 0;
}
