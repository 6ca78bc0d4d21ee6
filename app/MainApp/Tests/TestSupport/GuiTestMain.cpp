// GoogleTest entry with a widgets application (windows, tray), run offscreen in tests.
#include <QApplication>

#include <gtest/gtest.h>

#include "ProcessDataFolder.h"
#include "Support/ProcessExit.h"
#include "Support/SanitizerOptions.h"
#include "Support/UI/ApplicationPalette.h"

int main(int argc, char** argv)
{
    // Also when ctest lists the tests at build time, outside any test environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A test that starts the application state must not fetch the speech models from the real
    // model host: its start-up preload would. A closed loopback port refuses at once.
    if (!qEnvironmentVariableIsSet("MODEL_REGISTRY_URL")) {
        qputenv("MODEL_REGISTRY_URL", "http://127.0.0.1:9");
    }
    int status = 0;
    {
        const ProcessDataFolder dataFolder;
        QApplication application(argc, argv);
        const ApplicationPaletteFollower paletteFollower;
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    // Quits as the application does: nothing of Qt's audio engine is torn down racing its thread.
    leaveProcess(status);
}
