#pragma once

#include "TemporaryFolder.h"

#include <QtGlobal>

#include <optional>

// Each test process keeps the application's data in a folder of its own unless one is named (a
// child process inherits its parent's): test processes running side by side share nothing
// through the user's data folder, where one starting the application state sweeps the scratch
// copies of every other launch away. Removed when the process ends.
class ProcessDataFolder {
public:
    ProcessDataFolder()
    {
        if (!qEnvironmentVariableIsSet(variable)) {
            m_folder.emplace();
            qputenv(variable, QByteArray::fromStdString(m_folder->path().string()));
        }
    }

private:
    static constexpr const char* variable = "TALLYHOLLOW_DATA_DIR";
    std::optional<TemporaryFolder> m_folder;
};
