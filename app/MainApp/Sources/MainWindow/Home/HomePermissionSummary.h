#pragma once

#include "Permissions/PermissionHealthCheck.h"

#include <optional>
#include <string>
#include <vector>

// The permission card: one headline, and a row per problem that would stop a recording.
namespace HomePermissionSummary {

struct Row {
    std::string id;  // "blocking-" and the label: the same for denied and broken
    std::string label;
    std::string detail;
    std::string settingsURL;
    std::string help;
    bool granted = false;
    bool warning = false;  // looks granted but does not work
    friend bool operator==(const Row&, const Row&) = default;
};

struct Presentation {
    std::string headline;
    bool isHealthy = false;
    std::vector<Row> blocking;
    friend bool operator==(const Presentation&, const Presentation&) = default;
};

std::string headline(const std::optional<HealthCheckResult>& health, bool requiresMicrophone);
std::vector<Row> makeRows(const std::vector<PermissionProblem>& problems);
Presentation make(const std::optional<HealthCheckResult>& health, bool requiresMicrophone);

}  // namespace HomePermissionSummary
