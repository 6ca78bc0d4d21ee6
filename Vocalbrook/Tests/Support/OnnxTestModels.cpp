#include "OnnxTestModels.h"

#include "TestFixtures.h"

#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vocalbrook::testing {

namespace fs = std::filesystem;

fs::path writeCompiledModel(const fs::path& parent, std::string_view folderName, std::string_view graphText,
                            std::string_view descriptionJson, WeightStorage weights)
{
    const fs::path folder = parent / folderName;
    fs::create_directories(folder);
    const fs::path text = folder / "graph.txt";
    std::ofstream(text) << graphText;
    std::vector<std::string> command
        = {python3, VOCALBROOK_TEST_SUPPORT_DIR "/make_onnx_graph.py", text.string(),
           (folder / MLModel::programFileName).string()};
    if (weights == WeightStorage::externalFile) command.emplace_back("--external-data");
    const CommandResult made = runCommand(command);
    EXPECT_EQ(made.exitCode, 0) << made.output;
    fs::remove(text);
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
