#include "Meetings/Database/ProtocolTemplateRows.h"

#include "Meetings/Database/RowCoding.h"

#include <ostream>

namespace {

const std::initializer_list<std::string_view> templateColumns = {
    "id",         "name",        "template_description", "prompt_fragment", "is_built_in",
    "is_enabled", "auto_detect", "created_at",           "updated_at",      "workspace_id"};

void bindTemplate(Statement& s, const ProtocolTemplateDatabaseRow& row)
{
    s.bind(":id", row.id)
        .bind(":name", row.name)
        .bind(":template_description", row.templateDescription)
        .bind(":prompt_fragment", row.promptFragment)
        .bind(":is_built_in", row.isBuiltIn)
        .bind(":is_enabled", row.isEnabled)
        .bind(":auto_detect", row.autoDetect)
        .bind(":created_at", rowcoding::date(row.createdAt))
        .bind(":updated_at", rowcoding::date(row.updatedAt))
        .bind(":workspace_id", row.workspaceID);
}

}  // namespace

ProtocolTemplateDatabaseRow ProtocolTemplateDatabaseRow::from(const ProtocolTemplate& value,
                                                              std::optional<std::string> workspaceID)
{
    return ProtocolTemplateDatabaseRow {
        value.id,        value.name,       value.templateDescription, value.promptFragment, value.isBuiltIn,
        value.isEnabled, value.autoDetect, value.createdAt,           value.updatedAt,      std::move(workspaceID)};
}

ProtocolTemplate ProtocolTemplateDatabaseRow::protocolTemplate() const
{
    return ProtocolTemplate {id,        name,       templateDescription, promptFragment, isBuiltIn,
                             isEnabled, autoDetect, createdAt,           updatedAt};
}

std::expected<ProtocolTemplateDatabaseRow, DatabaseError> ProtocolTemplateDatabaseRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    ProtocolTemplateDatabaseRow result;
    result.id = r.text("id");
    result.name = r.text("name");
    result.templateDescription = r.text("template_description");
    result.promptFragment = r.text("prompt_fragment");
    result.isBuiltIn = r.flag("is_built_in");
    result.isEnabled = r.flag("is_enabled");
    result.autoDetect = r.flag("auto_detect");
    result.createdAt = r.date("created_at");
    result.updatedAt = r.date("updated_at");
    result.workspaceID = r.optionalText("workspace_id");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return result;
}

std::expected<void, DatabaseError> ProtocolTemplateDatabaseRow::insert(Connection& connection) const
{
    static const std::string sql = rowcoding::insertStatement("protocol_template", templateColumns);
    const auto done = rowcoding::runBound(connection, sql, [&](Statement& s) { bindTemplate(s, *this); });
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

std::expected<bool, DatabaseError> ProtocolTemplateDatabaseRow::update(Connection& connection) const
{
    static const std::string sql = rowcoding::updateStatement("protocol_template", templateColumns, {"id"});
    const auto changed = rowcoding::runBound(connection, sql, [&](Statement& s) { bindTemplate(s, *this); });
    if (!changed) {
        return std::unexpected(changed.error());
    }
    return *changed > 0;
}

std::string ProtocolTemplatePersistenceError::userMessage() const
{
    switch (kind) {
    case Kind::emptyName:
        return "Give the template a name.";
    case Kind::emptyPromptFragment:
        return "Describe the sections the summary should have.";
    case Kind::notFound:
        return "This template no longer exists.";
    case Kind::builtInIsReadOnly:
        return "Built-in templates can't be changed. Duplicate this one to edit your own copy.";
    case Kind::generalMustStayAvailable:
        return "The General template stays available. Every meeting falls back to it.";
    }
    return {};
}

std::string_view toString(ProtocolTemplatePersistenceError::Kind kind)
{
    using Kind = ProtocolTemplatePersistenceError::Kind;
    switch (kind) {
    case Kind::emptyName:
        return "emptyName";
    case Kind::emptyPromptFragment:
        return "emptyPromptFragment";
    case Kind::notFound:
        return "notFound";
    case Kind::builtInIsReadOnly:
        return "builtInIsReadOnly";
    case Kind::generalMustStayAvailable:
        return "generalMustStayAvailable";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, ProtocolTemplatePersistenceError::Kind kind)
{
    return os << toString(kind);
}

std::string_view toString(MeetingProtocolTemplateSource source)
{
    switch (source) {
    case MeetingProtocolTemplateSource::automatic:
        return "auto";
    case MeetingProtocolTemplateSource::manual:
        return "manual";
    }
    return {};
}

std::optional<MeetingProtocolTemplateSource> meetingProtocolTemplateSourceFromString(std::string_view text)
{
    if (text == "auto") {
        return MeetingProtocolTemplateSource::automatic;
    }
    if (text == "manual") {
        return MeetingProtocolTemplateSource::manual;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, MeetingProtocolTemplateSource source)
{
    return os << toString(source);
}
