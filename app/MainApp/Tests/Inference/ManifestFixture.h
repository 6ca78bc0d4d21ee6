#pragma once

#include <nlohmann/json.hpp>

#include <string>

// A valid manifest document with one chat model, one embedding model and one exclusion.
namespace manifest_fixture {

inline nlohmann::json artifact(const std::string& path, long long bytes = 100)
{
    return {{"sourcePath", path},
            {"installPath", path},
            {"bytes", bytes},
            {"sha256", std::string(64, 'a')},
            {"repository", "owner/repo"},
            {"revision", std::string(40, '1')}};
}

inline nlohmann::json model(const std::string& stableID, const std::string& role = "chat")
{
    return {{"stableID", stableID},
            {"modelReleaseID", stableID + "-r1"},
            {"feature", "summary"},
            {"role", role},
            {"shipped", false},
            {"reachable", true},
            {"status", "retained"},
            {"parent", "parent/model"},
            {"converter", "converter"},
            {"downloadRepository", "owner/repo"},
            {"revision", std::string(40, '1')},
            {"artifacts", nlohmann::json::array({artifact("model.gguf")})},
            {"license",
             {{"identifier", "apache-2.0"},
              {"canonicalURL", "https://example.org/licence"},
              {"requiredNotice", "notice"},
              {"attribution", "attribution"},
              {"redistributionConditions", "conditions"},
              {"acceptableUseRestrictions", ""},
              {"gatedTermsAcceptanceEvidence", "not gated"}}},
            {"review",
             {{"sourceCardSnapshot", "card"},
              {"reviewDate", "2026-01-01"},
              {"reviewer", "reviewer"},
              {"securityNotes", "gguf only"},
              {"releaseDecision", "retained"}}},
            {"runtime", {{"kind", "llama"}, {"path", "model.gguf"}}},
            {"display", {{"slot", stableID + "-slot"}, {"label", "Label " + stableID}, {"sizeGB", "1.2 GB"}}}};
}

inline nlohmann::json document()
{
    return {{"schemaVersion", 1},
            {"catalogID", "catalog-1"},
            {"reviewDate", "2026-01-01"},
            {"models", nlohmann::json::array({model("llama.gemma4.e2b"), model("llama.embed.x", "embedding")})},
            {"exclusions", nlohmann::json::array({{{"stableID", "excluded.one"},
                                                   {"feature", "summary"},
                                                   {"status", "excluded"},
                                                   {"reachable", false},
                                                   {"reason", "Not offered."}}})}};
}

}  // namespace manifest_fixture
