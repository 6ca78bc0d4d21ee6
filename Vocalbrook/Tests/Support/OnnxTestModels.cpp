#include "OnnxTestModels.h"

#include "TestFixtures.h"

#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vocalbrook::testing {

namespace fs = std::filesystem;

namespace {

const std::string builderScript = std::string(VOCALBROOK_TEST_SUPPORT_DIR) + "/make_onnx_graph.py";
// What the built graph depends on beside its text: the builder script and the onnx release.
constexpr const char* onnxVersionFile = "/usr/lib/python3/dist-packages/onnx/version.py";
constexpr const char* cacheSourceName = "source.txt";

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything the python run reads; an entry is reused only when this matches byte for byte.
std::string builderInput(std::string_view graphText, WeightStorage weights)
{
    std::string input = fileText(builderScript) + '\n' + fileText(onnxVersionFile) + '\n';
    input += weights == WeightStorage::externalFile ? "external\n" : "inGraph\n";
    input += graphText;
    return input;
}

std::string entryName(std::string_view input)
{
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : input) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(16, '0');
    for (std::size_t i = 16; i-- > 0; hash >>= 4) name[i] = digits[hash & 0xf];
    return name;
}

// Runs the builder into `folder`: model.onnx, and weights.bin for external weights.
bool buildGraph(const fs::path& folder, std::string_view graphText, WeightStorage weights)
{
    const fs::path text = folder / "graph.txt";
    std::ofstream(text) << graphText;
    std::vector<std::string> command = {python3, builderScript, text.string(), (folder / MLModel::programFileName).string()};
    if (weights == WeightStorage::externalFile) command.emplace_back("--external-data");
    const CommandResult made = runCommand(command);
    EXPECT_EQ(made.exitCode, 0) << made.output;
    fs::remove(text);
    return made.exitCode == 0;
}

void copyGraphFiles(const fs::path& from, const fs::path& to)
{
    for (const auto& entry : fs::directory_iterator(from)) {
        if (entry.path().filename() == cacheSourceName) continue;
        fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
}

// Held while one process looks up or builds an entry: the test processes that ctest starts
// together ask for the same graphs at the same moment, and one python run serves them all.
// The kernel drops the lock of a process that dies.
class EntryLock {
public:
    explicit EntryLock(const fs::path& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) { }
        }
    }
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;
    ~EntryLock()
    {
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    int m_fd;
};

// A python3-onnx run costs a second or more, and the ASR and diarizer tests build the same few
// graphs in every test process; so the test processes of one build folder share what they built.
// An entry is made in a private folder and renamed into place, so a process killed while building
// never leaves half an entry behind.
bool copyFromCache(const fs::path& folder, std::string_view graphText, WeightStorage weights)
{
    std::error_code error;
    const fs::path cache = VOCALBROOK_TEST_GRAPH_CACHE_DIR;
    fs::create_directories(cache, error);
    if (error) return false;
    const std::string input = builderInput(graphText, weights);
    const fs::path entry = cache / entryName(input);
    const EntryLock lock(cache / (entryName(input) + ".lock"));
    if (fs::is_directory(entry) && fileText(entry / cacheSourceName) == input) {
        copyGraphFiles(entry, folder);
        return true;
    }
    std::string pattern = (cache / (entryName(input) + ".building-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return false;
    const fs::path building = pattern;
    const bool built = buildGraph(building, graphText, weights);
    if (built) {
        std::ofstream(building / cacheSourceName) << input;
        copyGraphFiles(building, folder);
        fs::rename(building, entry, error);  // fails only beside an entry of another graph with the same name
    }
    fs::remove_all(building, error);
    return true;
}

}  // namespace

fs::path writeCompiledModel(const fs::path& parent, std::string_view folderName, std::string_view graphText,
                            std::string_view descriptionJson, WeightStorage weights)
{
    const fs::path folder = parent / folderName;
    fs::create_directories(folder);
    if (!copyFromCache(folder, graphText, weights)) buildGraph(folder, graphText, weights);
    std::ofstream(folder / MLModel::descriptionFileName) << descriptionJson;
    return folder;
}

std::string sileroGraph(float level, std::string_view probabilityOutputName)
{
    const std::string probability(probabilityOutputName);
    return "silero (float[1,4160] audio_input, float[1,128] hidden_state, float[1,128] cell_state)\n"
           "    => (float[1,1] "
        + probability + ", float[1,128] new_hidden_state, float[1,128] new_cell_state) {\n" + R"(
    axis = Constant <value = int64[1] {1}> ()
    chunkStart = Constant <value = int64[1] {64}> ()
    chunkEnd = Constant <value = int64[1] {4160}> ()
    chunk = Slice (audio_input, chunkStart, chunkEnd, axis)
    squares = Mul (chunk, chunk)
    meanSquare = ReduceMean <axes = [1], keepdims = 1> (squares)
    rms = Sqrt (meanSquare)
    level = Constant <value = float {)"
        + numbertext::shortest(level) + R"(}> ()
    above = Sub (rms, level)
    gain = Constant <value = float {1000}> ()
    scaled = Mul (above, gain)
    )" + probability
        + R"( = Sigmoid (scaled)
    one = Constant <value = float {1}> ()
    new_hidden_state = Add (hidden_state, one)
    headStart = Constant <value = int64[1] {0}> ()
    headEnd = Constant <value = int64[1] {128}> ()
    new_cell_state = Slice (audio_input, headStart, headEnd, axis)
}
)";
}

std::string sileroDescription(std::string_view probabilityOutputName)
{
    return R"({
  "inputs": [
    {"name": "audio_input", "type": "multiArray", "dataType": "float32", "shape": [1, 4160]},
    {"name": "hidden_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]},
    {"name": "cell_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]}
  ],
  "outputs": [
    {"name": ")"
        + std::string(probabilityOutputName) + R"(", "type": "multiArray", "dataType": "float32", "shape": [1, 1]},
    {"name": "new_hidden_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]},
    {"name": "new_cell_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]}
  ],
  "metadata": {"shortDescription": "Silero contract test model"}
})";
}

fs::path writeSileroV5Model(const fs::path& parent, std::string_view folderName)
{
    const fs::path folder = parent / folderName;
    fs::create_directories(folder);
    fs::copy_file(VOCALBROOK_SILERO_V5_MODEL, folder / MLModel::programFileName, fs::copy_options::overwrite_existing);
    std::string description = sileroDescription();
    description.insert(description.rfind('}'), R"(, "program": {"builtin": "sileroVad"})");
    std::ofstream(folder / MLModel::descriptionFileName) << description;
    return folder;
}

int processThreadCount()
{
    int threads = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++threads;
    return threads;
}

}  // namespace vocalbrook::testing
