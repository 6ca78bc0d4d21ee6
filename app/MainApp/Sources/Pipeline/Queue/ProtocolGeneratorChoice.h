#pragma once

#include "Protocol/Generation/GeneratorSpec.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class AppSettings;
class LocalRuntimeGate;
class ProtocolGenerating;

// Which summary back end the settings name, made on demand: none unless meeting data may go
// where the provider sends it, none for provider "none" or an endpoint that is no address.
// A missing generator means no summary, never an error. Lives on the GUI thread.
class ProtocolGeneratorChoice {
public:
    using Factory = std::function<std::shared_ptr<ProtocolGenerating>(const GeneratorSpec&, std::string language)>;

    ProtocolGeneratorChoice(AppSettings& settings, Factory factory, std::weak_ptr<LocalRuntimeGate> localRuntime)
        : m_settings(settings), m_factory(std::move(factory)), m_localRuntime(std::move(localRuntime))
    {
    }

    // The back end the settings describe now, whatever the remote-processing verdict.
    std::optional<GeneratorSpec> spec() const;
    // A generator for `language`, else for the settings' summary language.
    std::shared_ptr<ProtocolGenerating> make(std::optional<std::string> language) const;
    // The built-in back end needs the local runtime; without it the built-in provider makes none.
    void setLocalRuntime(std::weak_ptr<LocalRuntimeGate> localRuntime) { m_localRuntime = std::move(localRuntime); }

private:
    AppSettings& m_settings;
    Factory m_factory;
    std::weak_ptr<LocalRuntimeGate> m_localRuntime;
};
