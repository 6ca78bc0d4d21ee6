#include "Inference/LlamaLaunchPlan.h"

#include <algorithm>
#include <cmath>

const std::map<std::string, std::string>& LlamaLaunchPlan::chatDefaults()
{
    static const std::map<std::string, std::string> defaults{
        {"reasoning", "off"}, {"temp", "0"}, {"repeat-penalty", "1.1"}};
    return defaults;
}

std::string LlamaLaunchPlan::presetText(const std::vector<LlamaModelSlot>& slots,
                                    const std::map<std::string, std::string>& chatExtras)
{
    std::string text;
    for (const auto& slot : slots) {
        if (!text.empty()) {
            text += "\n\n";
        }
        text += "[" + slot.id + "]\n";
        text += "model = " + slot.path.string();
        if (slot.contextTokens) {
            text += "\nctx-size = " + std::to_string(*slot.contextTokens);
        }
        if (!slot.pooling) {
            // std::map keeps the keys in ascending byte order.
            auto settings = chatDefaults();
            for (const auto& [key, value] : chatExtras) {
                settings[key] = value;
            }
            for (const auto& [key, value] : settings) {
                text += "\n" + key + " = " + value;
            }
        } else {
            text += "\nembeddings = 1";
            text += "\npooling = " + std::string(LlamaModelCatalog::toString(*slot.pooling));
            text += "\nbatch-size = 2048";
            text += "\nubatch-size = 2048";
        }
    }
    return text + "\n";
}

LlamaLaunchPlan LlamaLaunchPlan::make(std::filesystem::path binaryURL, std::filesystem::path presetURL,
                                      LlamaEndpoint endpoint, const std::vector<LlamaModelSlot>& slots,
                                      const LlamaSupervisorPolicy& policy)
{
    const auto sleepIdle = static_cast<long long>(std::trunc(policy.serverSleepIdle));
    std::vector<std::string> arguments{"--host",
                                       "127.0.0.1",
                                       "--port",
                                       std::to_string(endpoint.port),
                                       "--models-preset",
                                       presetURL.string(),
                                       "--models-max",
                                       std::to_string(std::max<std::size_t>(slots.size(), 1)),
                                       "--sleep-idle-seconds",
                                       std::to_string(sleepIdle),
                                       "--no-webui"};
    return LlamaLaunchPlan{std::move(binaryURL), std::move(presetURL), std::move(endpoint), std::move(arguments),
                           presetText(slots, policy.chatPresetExtras)};
}

std::expected<void, FileSystemError> writePreset(const LlamaLaunchPlan& plan)
{
    if (auto folder = ensurePrivateFolder(plan.presetURL.parent_path()); !folder) {
        return folder;
    }
    return writeFileAtomically(plan.presetURL, plan.preset, AtomicWriteOptions{0600, {}});
}
