#include "Meetings/Database/OutputProvenance.h"

#include "Meetings/Database/MeetingRows.h"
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

OutputExportMetadata OutputExportMetadata::make(const MeetingRow& row, OutputContentKind contentKind,
                                                const std::optional<OutputProvenance>& provenance,
                                                const std::optional<OutputProvenance>& titleProvenance)
{
    OutputProvenance blank;
    blank.contentKind = contentKind;
    const OutputProvenance base = provenance.value_or(blank);
    OutputExportMetadata metadata;
    metadata.contentKind = contentKind;
    metadata.schemaVersion = 1;
    metadata.appVersion = OutputKnownValue<std::string>::from(base.appVersion);
    metadata.provider = OutputKnownValue<std::string>::from(base.provider);
    metadata.model = OutputKnownValue<std::string>::from(base.model);
    metadata.execution = OutputKnownValue<OutputExecution>::from(base.execution);
    metadata.sourceTranscriptRevision = OutputKnownValue<std::int64_t>::from(base.sourceTranscriptRevision);
    if (base.generatedAt) {
        if (auto text = jsonenc::formatIso8601(*base.generatedAt, jsonenc::FractionalSeconds::omit)) {
            metadata.generatedAt = OutputKnownValue<std::string>::known(std::move(*text));
        }
    }
    switch (contentKind) {
    case OutputContentKind::transcript:
        metadata.editedInTallyhollow = OutputKnownValue<bool>::known(row.transcriptRevision > 0);
        break;
    case OutputContentKind::summary:
        metadata.editedInTallyhollow = OutputKnownValue<bool>::known(false);
        metadata.summaryStale = OutputKnownValue<bool>::known(row.protocolStale);
        break;
    case OutputContentKind::suggestedTitle:
        break;
    }
    if (titleProvenance) {
        metadata.titleSource = OutputKnownValue<OutputTitleSource>::from(titleProvenance->titleSource);
        metadata.titleApplied = OutputKnownValue<bool>::from(titleProvenance->titleApplied);
    }
    return metadata;
}

namespace {

constexpr std::string_view unknownText = "unknown";

template <class T, class Write>
nlohmann::json knownOrUnknown(const OutputKnownValue<T>& value, Write write)
{
    return value.value ? write(*value.value) : nlohmann::json(std::string(unknownText));
}

// "unknown" reads as unknown; anything else must read as the value type.
template <class T, class Read>
std::optional<OutputKnownValue<T>> readKnown(const nlohmann::json& document, const char* key, Read read)
{
    const auto it = document.find(key);
    if (it == document.end()) {
        return std::nullopt;
    }
    if (it->is_string() && it->template get<std::string>() == unknownText) {
        return OutputKnownValue<T>::unknown();
    }
    std::optional<T> value = read(*it);
    if (!value) {
        return std::nullopt;
    }
    return OutputKnownValue<T>::known(std::move(*value));
}

std::optional<std::string> readText(const nlohmann::json& value)
{
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

std::optional<bool> readBool(const nlohmann::json& value)
{
    return value.is_boolean() ? std::optional(value.get<bool>()) : std::nullopt;
}

std::optional<std::int64_t> readInteger(const nlohmann::json& value)
{
    if (!value.is_number_integer()
        || (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
        return std::nullopt;
    }
    return value.get<std::int64_t>();
}

}  // namespace

namespace OutputProvenanceCodec {

std::expected<std::string, OutputProvenanceError> encodeExport(const OutputExportMetadata& metadata)
{
    const auto text = [](const std::string& v) { return nlohmann::json(v); };
    const auto flag = [](bool v) { return nlohmann::json(v); };
    nlohmann::json document = nlohmann::json::object();
    document["contentKind"] = std::string(toString(metadata.contentKind));
    document["schemaVersion"] = metadata.schemaVersion;
    document["appVersion"] = knownOrUnknown(metadata.appVersion, text);
    document["provider"] = knownOrUnknown(metadata.provider, text);
    document["model"] = knownOrUnknown(metadata.model, text);
    document["execution"] =
        knownOrUnknown(metadata.execution, [](OutputExecution v) { return nlohmann::json(std::string(toString(v))); });
    document["generatedAt"] = knownOrUnknown(metadata.generatedAt, text);
    document["editedInTallyhollow"] = knownOrUnknown(metadata.editedInTallyhollow, flag);
    document["sourceTranscriptRevision"] =
        knownOrUnknown(metadata.sourceTranscriptRevision, [](std::int64_t v) { return nlohmann::json(v); });
    document["summaryStale"] = knownOrUnknown(metadata.summaryStale, flag);
    document["titleSource"] =
        knownOrUnknown(metadata.titleSource, [](OutputTitleSource v) { return nlohmann::json(std::string(toString(v))); });
    document["titleApplied"] = knownOrUnknown(metadata.titleApplied, flag);
    auto written = jsonenc::dumpCanonical(document);
    if (!written) {
        return invalid();
    }
    // Outside strings a document holds no ">" or "/", so every one is inside a string and may
    // be escaped: ">" so no value can close the comment the document travels in, "/" as the
    // exported files have always written it.
    std::string escaped;
    escaped.reserve(written->size());
    for (const char c : *written) {
        if (c == '>') {
            escaped += "\\u003e";
        } else if (c == '/') {
            escaped += "\\/";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::expected<OutputExportMetadata, OutputProvenanceError> decodeExport(std::string_view text)
{
    const auto parsed = jsonenc::parse(text);
    if (!parsed || !parsed->is_object()) {
        return invalid();
    }
    const nlohmann::json& document = *parsed;
    const auto kind = document.contains("contentKind") ? readText(document["contentKind"]) : std::nullopt;
    const auto contentKind = kind ? outputContentKindFromString(*kind) : std::nullopt;
    const auto version = document.contains("schemaVersion") ? readInteger(document["schemaVersion"]) : std::nullopt;
    const auto execution = [](const nlohmann::json& v) {
        const auto raw = readText(v);
        return raw ? outputExecutionFromString(*raw) : std::nullopt;
    };
    const auto titleSource = [](const nlohmann::json& v) {
        const auto raw = readText(v);
        return raw ? outputTitleSourceFromString(*raw) : std::nullopt;
    };
    auto appVersion = readKnown<std::string>(document, "appVersion", readText);
    auto provider = readKnown<std::string>(document, "provider", readText);
    auto model = readKnown<std::string>(document, "model", readText);
    auto executionValue = readKnown<OutputExecution>(document, "execution", execution);
    auto generatedAt = readKnown<std::string>(document, "generatedAt", readText);
    auto edited = readKnown<bool>(document, "editedInTallyhollow", readBool);
    auto revision = readKnown<std::int64_t>(document, "sourceTranscriptRevision", readInteger);
    auto stale = readKnown<bool>(document, "summaryStale", readBool);
    auto source = readKnown<OutputTitleSource>(document, "titleSource", titleSource);
    auto applied = readKnown<bool>(document, "titleApplied", readBool);
    if (!contentKind || !version || !appVersion || !provider || !model || !executionValue || !generatedAt || !edited
        || !revision || !stale || !source || !applied) {
        return invalid();
    }
    return OutputExportMetadata {*contentKind, *version, *appVersion, *provider, *model, *executionValue,
                                 *generatedAt, *edited, *revision, *stale, *source, *applied};
}

}  // namespace OutputProvenanceCodec
