#pragma once

#include "Support/AppPaths.h"
#include "TemporaryFolder.h"

#include <filesystem>
#include <string>

// A private home for one application under test: its home, settings and data folders all in one
// temporary folder, so nothing reads or writes the user's own.
class AppTestHome {
public:
    // HOME and XDG_CONFIG_HOME inside the folder, over whatever `environment` says.
    Environment environment(Environment environment = {}) const
    {
        environment["HOME"] = m_folder.path().string();
        environment["XDG_CONFIG_HOME"] = (m_folder / "config").string();
        return environment;
    }
    // The data folder is "data" inside it.
    AppPaths paths() const
    {
        return AppPaths::resolve({{AppPaths::dataDirVariable, (m_folder / "data").string()}},
                                 PlatformFolders::fromSystem({{"HOME", m_folder.path().string()}}));
    }

    const std::filesystem::path& path() const noexcept { return m_folder.path(); }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return m_folder / child; }

private:
    TemporaryFolder m_folder;
};
