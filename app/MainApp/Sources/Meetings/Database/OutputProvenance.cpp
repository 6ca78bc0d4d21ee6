#include "Meetings/Database/OutputProvenance.h"

#include "Meetings/Database/RawValues.h"

#include <ostream>

namespace {

constexpr std::pair<OutputContentKind, std::string_view> contentKinds[] = {
    {OutputContentKind::transcript, "transcript"},
    {OutputContentKind::summary, "summary"},
    {OutputContentKind::suggestedTitle, "suggested_title"},
};
constexpr std::pair<OutputExecution, std::string_view> executions[] = {
    {OutputExecution::local, "local"},
    {OutputExecution::external, "external"},
    {OutputExecution::unknown, "unknown"},
};
constexpr std::pair<OutputTitleSource, std::string_view> titleSources[] = {
    {OutputTitleSource::aiSuggested, "ai_suggested"},
    {OutputTitleSource::manual, "manual"},
    {OutputTitleSource::initial, "initial"},
    {OutputTitleSource::unknown, "unknown"},
};

std::unexpected<OutputProvenanceError> invalid()
{
    return std::unexpected(OutputProvenanceError {});
}

}  // namespace

std::string_view toString(OutputContentKind kind)
{
    return rawvalues::of(contentKinds, kind);
}

std::string_view toString(OutputExecution execution)
{
    return rawvalues::of(executions, execution);
}

std::string_view toString(OutputTitleSource source)
{
    return rawvalues::of(titleSources, source);
}

std::optional<OutputContentKind> outputContentKindFromString(std::string_view text)
{
    return rawvalues::find(contentKinds, text);
}

std::optional<OutputExecution> outputExecutionFromString(std::string_view text)
{
    return rawvalues::find(executions, text);
}

std::optional<OutputTitleSource> outputTitleSourceFromString(std::string_view text)
{
    return rawvalues::find(titleSources, text);
}

std::ostream& operator<<(std::ostream& os, OutputContentKind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, OutputExecution execution)
{
    return os << toString(execution);
}

std::ostream& operator<<(std::ostream& os, OutputTitleSource source)
{
    return os << toString(source);
}

std::string OutputProvenanceError::userMessage() const
{
    switch (kind) {
    case Kind::invalidPayload:
        return "The record of how this output was made couldn't be read.";
    }
    return {};
}

namespace OutputProvenanceCodec {

std::expected<std::string, OutputProvenanceError> encode(const OutputProvenance& provenance)
{
    nlohmann::json document = nlohmann::json::object();
    document["contentKind"] = std::string(toString(provenance.contentKind));
    document["schemaVersion"] = provenance.schemaVersion;
    if (provenance.appVersion) {
        document["appVersion"] = *provenance.appVersion;
    }
    if (provenance.provider) {
        document["provider"] = *provenance.provider;
    }
    if (provenance.model) {
        document["model"] = *provenance.model;
    }
    if (provenance.execution) {
        document["execution"] = std::string(toString(*provenance.execution));
    }
    if (provenance.generatedAt) {
        const auto text = jsonenc::formatIso8601(*provenance.generatedAt, jsonenc::FractionalSeconds::omit);
        if (!text) {
            return invalid();
        }
        document["generatedAt"] = *text;
    }
    if (provenance.sourceTranscriptRevision) {
        document["sourceTranscriptRevision"] = *provenance.sourceTranscriptRevision;
    }
    if (provenance.titleSource) {
        document["titleSource"] = std::string(toString(*provenance.titleSource));
    }
    if (provenance.titleApplied) {
        document["titleApplied"] = *provenance.titleApplied;
    }
    if (provenance.previousTitleSource) {
        document["previousTitleSource"] = std::string(toString(*provenance.previousTitleSource));
    }
    // dumpCanonical refuses text that is not UTF-8, which is this codec's invalidPayload.
    auto text = jsonenc::dumpCanonical(document);
    if (!text) {
        return invalid();
    }
    return std::move(*text);
}

namespace {

// Reads the optional fields of a document; a present value of the wrong type marks the
// whole document unreadable.
class FieldReader {
public:
    explicit FieldReader(const nlohmann::json& document)
        : m_document(document)
    {
    }

    std::optional<std::string> text(const char* key)
    {
        const nlohmann::json* value = field(key);
        if (!value) {
            return std::nullopt;
        }
        if (!value->is_string()) {
            m_failed = true;
            return std::nullopt;
        }
        return value->get<std::string>();
    }

    std::optional<std::int64_t> integer(const char* key)
    {
        const nlohmann::json* value = field(key);
        if (!value) {
            return std::nullopt;
        }
        if (!value->is_number_integer()
            || (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
            m_failed = true;
            return std::nullopt;
        }
        return value->get<std::int64_t>();
    }

    std::optional<bool> boolean(const char* key)
    {
        const nlohmann::json* value = field(key);
        if (!value) {
            return std::nullopt;
        }
        if (!value->is_boolean()) {
            m_failed = true;
            return std::nullopt;
        }
        return value->get<bool>();
    }

    // A raw value outside the enumeration's table is refused, not read as unknown.
    template <class Enum>
    std::optional<Enum> enumeration(const char* key, std::optional<Enum> (*fromString)(std::string_view))
    {
        const auto raw = text(key);
        if (!raw) {
            return std::nullopt;
        }
        const auto value = fromString(*raw);
        m_failed = m_failed || !value;
        return value;
    }

    bool failed() const noexcept { return m_failed; }

private:
    // A present, non-null value of the key, or nothing.
    const nlohmann::json* field(const char* key) const
    {
        const auto it = m_document.find(key);
        return it == m_document.end() || it->is_null() ? nullptr : &*it;
    }

    const nlohmann::json& m_document;
    bool m_failed = false;
};

}  // namespace

std::expected<OutputProvenance, OutputProvenanceError> decode(std::string_view text)
{
    const auto parsed = jsonenc::parse(text);
    if (!parsed || !parsed->is_object()) {
        return invalid();
    }
    FieldReader reader(*parsed);
    const auto kind = reader.enumeration<OutputContentKind>("contentKind", outputContentKindFromString);
    const auto version = reader.integer("schemaVersion");
    if (!kind || !version) {
        return invalid();
    }
    OutputProvenance provenance;
    provenance.contentKind = *kind;
    provenance.schemaVersion = *version;
    provenance.appVersion = reader.text("appVersion");
    provenance.provider = reader.text("provider");
    provenance.model = reader.text("model");
    provenance.execution = reader.enumeration<OutputExecution>("execution", outputExecutionFromString);
    provenance.sourceTranscriptRevision = reader.integer("sourceTranscriptRevision");
    provenance.titleSource = reader.enumeration<OutputTitleSource>("titleSource", outputTitleSourceFromString);
    provenance.titleApplied = reader.boolean("titleApplied");
    provenance.previousTitleSource =
        reader.enumeration<OutputTitleSource>("previousTitleSource", outputTitleSourceFromString);
    if (const auto generatedAt = reader.text("generatedAt")) {
        // The internet date-time form with whole seconds only: a fraction is refused.
        if (generatedAt->find('.') != std::string::npos) {
            return invalid();
        }
        const auto time = jsonenc::parseIso8601(*generatedAt);
        if (!time) {
            return invalid();
        }
        provenance.generatedAt = *time;
    }
    if (reader.failed()) {
        return invalid();
    }
    return provenance;
}

}  // namespace OutputProvenanceCodec
