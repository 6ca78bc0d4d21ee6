#include "TorchTestModels.h"

#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <ATen/Parallel.h>
#include <torch/script.h>

#include <fstream>

namespace vocalbrook::testing {

namespace fs = std::filesystem;

fs::path writeCompiledModel(const fs::path& parent, std::string_view folderName, std::string_view forwardSource,
                            std::string_view descriptionJson)
{
    const fs::path folder = parent / folderName;
    fs::create_directories(folder);
    torch::jit::Module module("TestModel");
    module.define(std::string(forwardSource));
    module.save((folder / MLModel::programFileName).string());
    std::ofstream(folder / MLModel::descriptionFileName) << descriptionJson;
    return folder;
}

std::string sileroForwardSource(float level, std::string_view probabilityOutputName)
{
    return R"(
def forward(self, inputs: Dict[str, Tensor]) -> Dict[str, Tensor]:
    audio = inputs["audio_input"]
    hidden = inputs["hidden_state"]
    chunk = audio[:, 64:]
    rms = torch.sqrt(torch.mean(chunk * chunk, dim=1, keepdim=True))
    outputs: Dict[str, Tensor] = {}
    outputs[")"
        + std::string(probabilityOutputName) + R"("] = torch.sigmoid((rms - )" + numbertext::shortest(level) + R"() * 1000.0)
    outputs["new_hidden_state"] = hidden + 1.0
    outputs["new_cell_state"] = audio[:, 0:128].clone()
    return outputs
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

int torchIntraOpThreads()
{
    return at::get_num_threads();
}

}  // namespace vocalbrook::testing
