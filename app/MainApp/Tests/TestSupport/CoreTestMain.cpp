// GoogleTest entry with a Qt core application, for tests that need an event loop.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ProcessDataFolder.h"
#include "Support/ProcessExit.h"
#include "Support/SanitizerOptions.h"

int main(int argc, char** argv)
{
    // A test that starts the application state must not fetch the speech models from the real
    // model host: its start-up preload would. A closed loopback port refuses at once.
    if (!qEnvironmentVariableIsSet("MODEL_REGISTRY_URL")) {
        qputenv("MODEL_REGISTRY_URL", "http://127.0.0.1:9");
    }
    int status = 0;
    {
        const ProcessDataFolder dataFolder;
        QCoreApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    // Quits as the application does: nothing of Qt's audio engine is torn down racing its thread.
    leaveProcess(status);
}
