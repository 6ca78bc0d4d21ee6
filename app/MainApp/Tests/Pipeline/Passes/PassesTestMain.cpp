// GoogleTest entry for the pipeline passes: the process's data folder (and with it the store's
// private scratch folder) and the Trash live in fresh folders of their own, set before anything
// reads the paths.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int runImportChild(const std::filesystem::path& root);

int main(int argc, char** argv)
{
    // The crash test starts this executable again as the process it kills.
    if (const char* childRoot = std::getenv("TALLYHOLLOW_PASSES_IMPORT_CHILD")) {
        QCoreApplication child(argc, argv);
        return runImportChild(childRoot);
    }
    std::string root = (std::filesystem::temp_directory_path() / "tallyhollow-passes-XXXXXX").string();
    if (!::mkdtemp(root.data())) return 2;
    const std::filesystem::path data = std::filesystem::path(root) / "data";
    const std::filesystem::path xdgData = std::filesystem::path(root) / "xdg";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(xdgData);
    ::setenv("TALLYHOLLOW_DATA_DIR", data.c_str(), 1);
    ::setenv("XDG_DATA_HOME", xdgData.c_str(), 1);
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
