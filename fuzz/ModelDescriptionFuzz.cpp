// A compiled model's description (coremldata.bin), as a hub or a damaged cache hands it over.
#include "FuzzSupport.h"

#include "Vocalbrook/Shared/MLModel.h"

fuzz::Seeds fuzz::seeds()
{
    // The voice-activity test model's description, and one with enumerated shapes.
    return {
        {"silero", R"({
  "inputs": [
    {"name": "audio_input", "type": "multiArray", "dataType": "float32", "shape": [1, 4160]},
    {"name": "hidden_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]},
    {"name": "cell_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]}
  ],
  "outputs": [
    {"name": "speech_probability", "type": "multiArray", "dataType": "float32", "shape": [1, 1]},
    {"name": "new_hidden_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]},
    {"name": "new_cell_state", "type": "multiArray", "dataType": "float32", "shape": [1, 128]}
  ],
  "metadata": {"shortDescription": "Silero contract test model"}
})"},
        // Refused at the nesting bound as it is parsed, never built.
        {"deep", "{\"inputs\":[{\"name\":\"x\",\"shape\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}]}"},
        {"enumerated", R"({"inputs":[{"name":"x","dataType":"int32","shape":[1,-1],"enumeratedShapes":[[1,100],[1,200]],"optional":true}],"outputs":[{"name":"y","dataType":"double"}]})"},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto description = vocalbrook::MLModelDescription::parse(fuzz::text(data, size));
    if (!description) return 0;
    const auto again = vocalbrook::MLModelDescription::parse(description->serialized());
    if (!again) fuzz::fail("a written description does not read back");
    return 0;
}
