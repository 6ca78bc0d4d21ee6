#pragma once

#include "Vault/LockedArchive.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the "Your meetings" settings section shows.
struct TransferSettingsPresentation {
    bool showsSection = false;    // a transfer is possible, or meetings were set aside
    bool showsMoveSteps = false;  // a root key is held
    bool hasCode = false;         // step one shows the saved row instead of the button
    bool showsPutBack = false;    // a set-aside folder exists and can be put back
    std::string dataFolderDisplay;
    std::string setAsideOn;  // when the meetings were set aside, for people

    struct Inputs {
        bool transferAvailable = false;
        bool hasCode = false;
        std::optional<LockedArchive::Entry> setAside;
        bool canPutBack = false;
        std::filesystem::path dataFolder;
        std::filesystem::path home;
        std::string locale;    // ICU locale; "" = the user's
        std::string timeZone;  // "" = the user's
    };
    static TransferSettingsPresentation make(const Inputs& inputs);

    // "~" for the home folder itself, "~/…" inside it, else the full path.
    static std::string displayPath(const std::filesystem::path& folder, const std::filesystem::path& home);

    friend bool operator==(const TransferSettingsPresentation&, const TransferSettingsPresentation&) = default;
};
