#pragma once

#include "Inference/ModelManifest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The chat and embedding models the built-in runtime can serve, derived from the model manifest.
namespace LlamaModelCatalog {

enum class Role { chat, embedding };
enum class Pooling { mean, last };

std::string_view toString(Pooling pooling) noexcept;
std::optional<Pooling> poolingFromString(std::string_view text) noexcept;

struct Entry {
    std::string id;    // what settings store
    std::string slot;  // the name the runtime serves the model under
    Role role = Role::chat;
    std::string label;
    std::string sizeGB;
    std::string repo;
    std::string file;
    std::int64_t bytes = 0;
    std::string sha256;
    std::optional<std::int64_t> maxContextTokens;
    std::optional<Pooling> pooling;
    std::string manifestStableID;
    std::string modelReleaseID;
    std::string revision;
    std::string sourcePath;

    std::string displayName() const;
    std::string pickerLabel(bool recommended = false) const;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// One manifest model's entry, or nothing when the model is not one the runtime serves.
std::optional<Entry> derive(const ModelManifest::Model& model);
std::vector<Entry> derive(const ModelManifest::Document& manifest);

// Derived from the shipped manifest once per process; empty when it failed to load.
const std::vector<Entry>& all();
std::optional<Entry> entry(std::string_view id, const std::vector<Entry>& entries = all());
std::vector<Entry> chatModels(const std::vector<Entry>& entries = all());
std::vector<Entry> embeddingModels(const std::vector<Entry>& entries = all());

}  // namespace LlamaModelCatalog
