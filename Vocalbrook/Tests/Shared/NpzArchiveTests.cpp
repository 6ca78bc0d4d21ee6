#include <Vocalbrook/Shared/NpzArchive.h>

#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace vocalbrook;
namespace vbt = vocalbrook::testing;
namespace fs = std::filesystem;

// numpy writes the archives; the values are chosen so that any misplaced element shows.
TEST(NpzArchive, ReadsWhatNumpyWrites)
{
    const vbt::TemporaryFolder folder;
    const struct {
        const char* label;
        const char* save;
    } cases[] = {
        {"stored", "np.savez"},
        {"deflated", "np.savez_compressed"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        const fs::path file = folder / (std::string(entry.label) + ".npz");
        const std::string script = std::string("import numpy as np, sys\n")
            + "m = np.arange(12, dtype=np.float32).reshape(3, 4) / 8\n" + entry.save
            + "(sys.argv[1], matrix=m, fortran=np.asfortranarray(m.astype(np.float64)), scalar=np.float64(2.5),"
              " vector=np.linspace(-1, 1, 5))\n";
        const auto made = vbt::runCommand({vbt::python3, "-c", script, file.string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;

        const auto arrays = readNpz(file);
        ASSERT_TRUE(arrays) << arrays.error().userMessage();
        ASSERT_EQ(arrays->size(), 4u);
        const std::vector<double> expected{0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1, 1.125, 1.25, 1.375};
        for (const char* name : {"matrix", "fortran"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(arrays->at(name).shape, (std::vector<std::int64_t>{3, 4}));
            EXPECT_EQ(arrays->at(name).values, expected);  // row-major whatever the file's order
        }
        EXPECT_TRUE(arrays->at("scalar").shape.empty());
        EXPECT_EQ(arrays->at("scalar").values, std::vector<double>{2.5});
        EXPECT_EQ(arrays->at("vector").values, (std::vector<double>{-1, -0.5, 0, 0.5, 1}));
    }
}

TEST(NpzArchive, RefusesWhatItCannotRead)
{
    const vbt::TemporaryFolder folder;
    const fs::path integers = folder / "integers.npz";
    const auto made = vbt::runCommand(
        {vbt::python3, "-c", "import numpy as np, sys\nnp.savez(sys.argv[1], a=np.arange(3))", integers.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const fs::path notZip = folder / "text.npz";
    std::ofstream(notZip) << "not an archive";
    const fs::path cut = folder / "cut.npz";
    {
        std::ifstream in(integers, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, 90);
    }
    for (const fs::path& file : {integers, notZip, cut, folder / "missing.npz"}) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_FALSE(readNpz(file));
    }
}
