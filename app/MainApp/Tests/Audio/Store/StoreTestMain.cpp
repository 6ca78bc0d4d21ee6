// GoogleTest entry for the recording store: the process's data folder (and so its private
// scratch folder) is a fresh folder of its own, set before anything reads the paths.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    std::string data = (std::filesystem::temp_directory_path() / "tallyhollow-store-data-XXXXXX").string();
    if (!::mkdtemp(data.data())) return 2;
    ::setenv("TALLYHOLLOW_DATA_DIR", data.c_str(), 1);
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
    return result;
}
