#include "Inference/LlamaModelCatalog.h"

#include <algorithm>

namespace LlamaModelCatalog {

namespace {

std::string replacingAll(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<Entry> withRole(const std::vector<Entry>& entries, Role role)
{
    std::vector<Entry> out;
    std::ranges::copy_if(entries, std::back_inserter(out), [role](const Entry& e) { return e.role == role; });
    return out;
}

}  // namespace

std::string_view toString(Pooling pooling) noexcept
{
    return pooling == Pooling::mean ? "mean" : "last";
}

std::optional<Pooling> poolingFromString(std::string_view text) noexcept
{
    if (text == "mean") return Pooling::mean;
    if (text == "last") return Pooling::last;
    return std::nullopt;
}

std::string Entry::displayName() const
{
    if (id == "gemma4:e2b-it-qat") return "Lighter";
    if (id == "gemma4:e4b-it-qat") return "Higher quality";
    if (id == "qwen3-embedding:0.6b") return "Search index";
    return label;
}

std::string Entry::pickerLabel(bool recommended) const
{
    return displayName() + " (" + sizeGB + (recommended ? ", recommended)" : ")");
}

std::optional<Entry> derive(const ModelManifest::Model& model)
{
    if (!model.display) {
        return std::nullopt;
    }
    Role role;
    if (model.role == "chat") {
        role = Role::chat;
    } else if (model.role == "embedding") {
        role = Role::embedding;
    } else {
        return std::nullopt;
    }
    if (!model.runtime.path) {
        return std::nullopt;
    }
    const auto artifact = std::ranges::find_if(
        model.artifacts, [&](const ModelManifest::Artifact& a) { return a.installPath == *model.runtime.path; });
    if (artifact == model.artifacts.end()) {
        return std::nullopt;
    }
    const auto& display = *model.display;
    std::string id;
    if (model.stableID == "llama.gemma4.e2b") {
        id = "gemma4:e2b-it-qat";
    } else if (model.stableID == "llama.gemma4.e4b") {
        id = "gemma4:e4b-it-qat";
    } else if (display.slot == "qwen3-embedding-0.6b") {
        id = "qwen3-embedding:0.6b";
    } else {
        id = replacingAll(replacingAll(model.stableID, "llama.", ""), ".", ":");
    }
    return Entry{std::move(id),
                 display.slot,
                 role,
                 display.label,
                 display.sizeGB,
                 artifact->repository,
                 artifact->installPath,
                 artifact->bytes,
                 artifact->sha256,
                 display.maxContextTokens,
                 display.pooling ? poolingFromString(*display.pooling) : std::nullopt,
                 model.stableID,
                 model.modelReleaseID,
                 artifact->revision,
                 artifact->sourcePath};
}

std::vector<Entry> derive(const ModelManifest::Document& manifest)
{
    std::vector<Entry> entries;
    for (const auto& model : manifest.models) {
        if (auto e = derive(model)) {
            entries.push_back(std::move(*e));
        }
    }
    return entries;
}

const std::vector<Entry>& all()
{
    static const std::vector<Entry> entries = [] {
        const auto& manifest = ModelManifest::shipped();
        return manifest ? derive(*manifest) : std::vector<Entry>{};
    }();
    return entries;
}

std::optional<Entry> entry(std::string_view id, const std::vector<Entry>& entries)
{
    const auto found = std::ranges::find_if(entries, [id](const Entry& e) { return e.id == id; });
    return found == entries.end() ? std::nullopt : std::optional<Entry>(*found);
}

std::vector<Entry> chatModels(const std::vector<Entry>& entries)
{
    return withRole(entries, Role::chat);
}

std::vector<Entry> embeddingModels(const std::vector<Entry>& entries)
{
    return withRole(entries, Role::embedding);
}

}  // namespace LlamaModelCatalog
