#pragma once

#include "Support/JsonEncoding.h"

#include <string>
#include <vector>

// A summary template: the Markdown sections a summary has, and when the classifier picks it.
// Identified by `id`; two templates are equal when every field is.
struct ProtocolTemplate {
    std::string id;
    std::string name;
    std::string templateDescription;
    std::string promptFragment;
    bool isBuiltIn = false;
    bool isEnabled = true;
    bool autoDetect = true;
    jsonenc::Timestamp createdAt {};
    jsonenc::Timestamp updatedAt {};

    friend bool operator==(const ProtocolTemplate&, const ProtocolTemplate&) = default;
};

// The five templates that ship with the application, each built once on first use.
namespace ProtocolTemplateCatalog {

const ProtocolTemplate& general();
const ProtocolTemplate& oneOnOne();
const ProtocolTemplate& standup();
const ProtocolTemplate& salesCall();
const ProtocolTemplate& interview();

// The five, "general" first.
const std::vector<ProtocolTemplate>& all();

}  // namespace ProtocolTemplateCatalog
