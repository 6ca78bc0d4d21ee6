import QtQuick
import QtQuick.Layouts
import Tallyhollow.Settings

// Summaries from an OpenAI-compatible endpoint; made afresh each time it shows.
SettingsSection {
    id: root
    required property OpenAIProviderSectionModel section
    objectName: "openAISection"
    title: "OpenAI-Compatible API"

    EndpointProviderRows {
        rows: root.section.rows
        callout: root.section.callout
        defaultEndpoint: root.section.defaultEndpoint
        endpointHelp: "A base URL ending in /v1, or a full chat-completions URL. Both work."
        keyHelp: "Leave empty if your local server doesn't require authentication."
    }
}
