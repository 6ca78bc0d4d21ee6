// GoogleTest entry with a Qt core application, for tests that need an event loop.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ProcessDataFolder.h"

int main(int argc, char** argv)
{
    // A test that starts the application state must not fetch the speech models from the real
    // model host: its start-up preload would. A closed loopback port refuses at once.
    if (!qEnvironmentVariableIsSet("MODEL_REGISTRY_URL")) {
        qputenv("MODEL_REGISTRY_URL", "http://127.0.0.1:9");
    }
    const ProcessDataFolder dataFolder;
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
