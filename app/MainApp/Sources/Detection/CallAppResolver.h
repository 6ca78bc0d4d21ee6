#pragma once

// Which application an audio process belongs to, and which processes never count as calls.
// An application's "bundle" is the folder its executable was installed in on its own
// (/opt/zoom, /usr/lib/firefox); an application is the desktop entry that starts an executable
// of that folder: its desktop-file id is the bundle identifier, its localized Name the name.

#include "Capture/AudioProcessEvents.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct DesktopApplication {
    std::string desktopID;  // the file name without ".desktop"
    std::string name;       // localized Name
    std::string icon;       // a theme icon name or a path
    std::vector<std::filesystem::path> executables;  // Exec's and TryExec's programs, links resolved
    bool visible = true;    // not NoDisplay, not Hidden
    friend bool operator==(const DesktopApplication&, const DesktopApplication&) = default;
};

// The desktop entries of $XDG_DATA_HOME and $XDG_DATA_DIRS; an earlier folder hides a later
// entry with the same id. `locale` picks Name[ll_CC] or Name[ll] over Name.
class DesktopApplicationIndex {
public:
    static DesktopApplicationIndex load(const std::string& locale);
    static DesktopApplicationIndex loadFrom(const std::vector<std::filesystem::path>& applicationFolders, const std::string& locale);

    // The entry that starts `executable` or a program of `bundle`, preferring an exact match.
    const DesktopApplication* forExecutable(const std::filesystem::path& executable,
                                            const std::optional<std::filesystem::path>& bundle) const;
    const std::vector<DesktopApplication>& applications() const noexcept { return m_applications; }

private:
    std::vector<DesktopApplication> m_applications;
};

struct ResolvedCallApp {
    std::string bundleIdentifier;  // "pid.<pid>" when none was found
    std::string appName;
    int32_t rootPID = 0;
    bool canBeIgnored = true;
    friend bool operator==(const ResolvedCallApp&, const ResolvedCallApp&) = default;
};

class CallAppResolver {
public:
    static constexpr std::string_view ownBundleIdentifier = "com.tallyhollow.Tallyhollow";

    CallAppResolver(DesktopApplicationIndex applications, int32_t ownPID);

    // None: not a call candidate (this program, a system speech or sound service, or ignored by
    // the user, letter case aside). `applicationName`: what the sound server calls the process.
    std::optional<ResolvedCallApp> resolve(const AudioProcessActivity& activity, const std::set<std::string>& ignoredBundleIdentifiers,
                                           const std::optional<std::string>& applicationName = std::nullopt) const;

    static bool isSystemExcluded(const std::string& bundleIdentifier);
    // The folder an executable was installed in on its own; none for a bin folder or a folder
    // many applications share (/tmp, /opt, /usr/lib).
    static std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& executable);

private:
    DesktopApplicationIndex m_applications;
    int32_t m_ownPID;
};
