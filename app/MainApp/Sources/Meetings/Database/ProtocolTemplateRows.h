#pragma once

#include "Meetings/Database/ProtocolTemplate.h"
#include "Support/Database/Connection.h"

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// One row of `protocol_template`. Built-in templates have no workspace.
struct ProtocolTemplateDatabaseRow {
    std::string id;
    std::string name;
    std::string templateDescription;
    std::string promptFragment;
    bool isBuiltIn = false;
    bool isEnabled = true;
    bool autoDetect = true;
    jsonenc::Timestamp createdAt {};
    jsonenc::Timestamp updatedAt {};
    std::optional<std::string> workspaceID {};

    friend bool operator==(const ProtocolTemplateDatabaseRow&, const ProtocolTemplateDatabaseRow&) = default;

    static ProtocolTemplateDatabaseRow from(const ProtocolTemplate& value, std::optional<std::string> workspaceID);
    ProtocolTemplate protocolTemplate() const;  // the workspace is dropped

    static std::expected<ProtocolTemplateDatabaseRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
    // Writes every column over the row with this id; false when there is none.
    [[nodiscard]] std::expected<bool, DatabaseError> update(Connection& connection) const;
};

// The refusals of template writes; callers show the sentence.
struct ProtocolTemplatePersistenceError {
    enum class Kind { emptyName, emptyPromptFragment, notFound, builtInIsReadOnly, generalMustStayAvailable };
    Kind kind;

    std::string userMessage() const;
    friend bool operator==(const ProtocolTemplatePersistenceError&, const ProtocolTemplatePersistenceError&) = default;
};

std::string_view toString(ProtocolTemplatePersistenceError::Kind kind);
std::ostream& operator<<(std::ostream& os, ProtocolTemplatePersistenceError::Kind kind);

// How a meeting's template was chosen: "auto" by the pipeline, "manual" by the user.
enum class MeetingProtocolTemplateSource { automatic, manual };
std::string_view toString(MeetingProtocolTemplateSource source);
std::optional<MeetingProtocolTemplateSource> meetingProtocolTemplateSourceFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, MeetingProtocolTemplateSource source);
