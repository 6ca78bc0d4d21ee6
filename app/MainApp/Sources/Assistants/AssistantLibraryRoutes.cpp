// The routes over the workspace's Dictionary terms and summary templates.

#include "Assistants/AssistantAccessServer.h"

#include "Meetings/Database/TerminologyRows.h"
#include "Support/Text/GraphemeText.h"

#include <set>

using namespace AssistantAPI;

namespace {

constexpr std::int64_t maximumPageSize = AssistantLimits::maximumPageSize;

HTTPResponse assistantLibraryRoutesBad(std::string message, std::optional<std::string> argument, std::string hint)
{
    return jsonError(invalidArgument(std::move(message), std::move(argument), std::move(hint)), 400);
}

struct PageRequest {
    WorkspaceID workspace;
    std::int64_t page = 1;
    std::int64_t pageSize = 20;
};

nlohmann::json pagination(std::int64_t page, std::int64_t pageSize, std::size_t returned, std::int64_t total)
{
    const std::int64_t totalPages = total < 1 ? 1 : (total - 1) / pageSize + 1;
    return {{"page", page}, {"page_size", pageSize}, {"returned", std::int64_t(returned)}, {"total", total},
            {"total_pages", totalPages}, {"has_more", page < totalPages}};
}

std::optional<HTTPResponse> pagingRefusal(const Query& query, PageRequest& request)
{
    const auto page = integerParameter(queryValue(query, "page"), 1, 1, std::nullopt);
    if (!page) {
        return assistantLibraryRoutesBad("page must be an integer greater than or equal to 1.", "page", "Retry with page 1 or a later page that exists.");
    }
    const auto pageSize = integerParameter(queryValue(query, "page_size"), 20, 1, maximumPageSize);
    if (!pageSize) {
        const std::string limit = std::to_string(maximumPageSize);
        return assistantLibraryRoutesBad("page_size must be an integer from 1 to " + limit + ".", "page_size", "Retry with page_size from 1 to " + limit + ".");
    }
    request.page = *page;
    request.pageSize = *pageSize;
    return std::nullopt;
}

nlohmann::json termObject(const AssistantDictionaryTermRecord& term)
{
    return {{"id", term.id}, {"canonical_text", term.canonicalText}, {"variants", term.variants}, {"is_enabled", term.isEnabled},
            {"updated_at", jsonenc::formatIso8601(term.updatedAt).value_or("")}};
}

nlohmann::json templateObject(const AssistantTemplateRecord& record, bool withFragment)
{
    nlohmann::json out = {{"id", record.id},
                          {"name", record.name},
                          {"template_description", record.templateDescription},
                          {"fragment_length", std::int64_t(graphemetext::count(record.promptFragment))},
                          {"is_built_in", record.isBuiltIn},
                          {"is_enabled", record.isEnabled},
                          {"auto_detect", record.autoDetect},
                          {"updated_at", jsonenc::formatIso8601(record.updatedAt).value_or("")},
                          {"revision", record.revision}};
    if (withFragment) {
        out["prompt_fragment"] = record.promptFragment;
    }
    return out;
}

struct DictionaryUpsertPayload {
    WorkspaceID workspace;
    std::optional<std::string> termID;
    std::string canonicalText;
    std::vector<std::string> variants;
    bool isEnabled = true;
};

std::variant<DictionaryUpsertPayload, HTTPResponse> dictionaryUpsertBody(std::string_view body)
{
    auto object = jsonObject(body, {"workspace_id", "term_id", "canonical_text", "variants", "is_enabled"});
    if (auto* refused = std::get_if<HTTPResponse>(&object)) {
        return std::move(*refused);
    }
    const auto& json = std::get<nlohmann::json>(object);
    const std::size_t textLimit = AssistantLimits::dictionaryText;
    const std::size_t variantLimit = AssistantLimits::dictionaryVariants;
    DictionaryUpsertPayload payload;

    const auto workspace = json.find("workspace_id");
    if (workspace == json.end() || !workspace->is_string()) {
        return assistantLibraryRoutesBad("workspace_id must be a string.", "workspace_id", "Retry with an id from list_workspaces.");
    }
    payload.workspace = WorkspaceID {trimmed(workspace->get<std::string>())};
    if (payload.workspace.rawValue.empty()) {
        return assistantLibraryRoutesBad("workspace_id must not be empty.", "workspace_id", "Retry with an id from list_workspaces.");
    }

    if (const auto term = json.find("term_id"); term != json.end()) {
        if (!term->is_string() || trimmed(term->get<std::string>()).empty()) {
            return assistantLibraryRoutesBad("term_id must be a non-empty string when provided.", "term_id",
                       "Retry with an id from list_dictionary_terms or omit term_id to match by canonical_text.");
        }
        payload.termID = term->get<std::string>();  // looked up exactly as sent
    }

    const auto canonical = json.find("canonical_text");
    if (canonical == json.end() || !canonical->is_string()) {
        return assistantLibraryRoutesBad("canonical_text must be a string.", "canonical_text", "Retry with the canonical Dictionary spelling.");
    }
    payload.canonicalText = trimmed(canonical->get<std::string>());
    if (payload.canonicalText.empty()) {
        return assistantLibraryRoutesBad("canonical_text must not be empty.", "canonical_text", "Retry with a non-empty canonical spelling.");
    }
    if (graphemetext::count(payload.canonicalText) > textLimit) {
        return assistantLibraryRoutesBad("canonical_text must not exceed " + std::to_string(textLimit) + " characters.", "canonical_text",
                   "Retry with a shorter canonical spelling.");
    }

    const auto variants = json.find("variants");
    if (variants == json.end() || !variants->is_array()) {
        return assistantLibraryRoutesBad("variants must be an array of strings.", "variants", "Retry with explicit recognition variants.");
    }
    if (variants->empty() || variants->size() > variantLimit) {
        return assistantLibraryRoutesBad("variants must contain from 1 to " + std::to_string(variantLimit) + " items.", "variants",
                   "Retry with explicit recognition variants within the documented limit.");
    }
    for (const auto& item : *variants) {
        if (!item.is_string()) {
            return assistantLibraryRoutesBad("Every item in variants must be a string.", "variants", "Retry with one text spelling per item.");
        }
        std::string variant = trimmed(item.get<std::string>());
        if (variant.empty()) {
            return assistantLibraryRoutesBad("variants must not contain an empty value.", "variants", "Retry with explicit recognition variants.");
        }
        if (graphemetext::count(variant) > textLimit) {
            return assistantLibraryRoutesBad("Every item in variants must not exceed " + std::to_string(textLimit) + " characters.", "variants",
                       "Retry with shorter recognition variants.");
        }
        payload.variants.push_back(std::move(variant));
    }
    std::set<std::string> keys;
    for (const auto& variant : payload.variants) {
        if (!keys.insert(terminologytext::normalizedVariantText(variant)).second) {
            return assistantLibraryRoutesBad("variants must not contain duplicate spellings.", "variants",
                       "Retry with one spelling per normalized recognition variant.");
        }
    }

    const auto enabled = json.find("is_enabled");
    if (enabled == json.end() || !enabled->is_boolean()) {
        return assistantLibraryRoutesBad("is_enabled must be a boolean.", "is_enabled", "Retry with true or false.");
    }
    payload.isEnabled = enabled->get<bool>();
    return payload;
}

HTTPResponse dictionaryError(const AssistantDictionaryError& error)
{
    using Kind = AssistantDictionaryError::Kind;
    const std::string textLimit = std::to_string(AssistantLimits::dictionaryText);
    switch (error.kind) {
    case Kind::pageOutOfRange:
        return jsonError({"page_out_of_range", "That page is outside the available Dictionary list.", "page",
                          "Retry with page from 1 through " + std::to_string(error.totalPages) + "."},
                         400);
    case Kind::unknownWorkspace:
        return jsonError({"unknown_workspace", "No workspace with that id. Call list_workspaces to see the available ids.",
                          "workspace_id", "Retry with an id from list_workspaces."},
                         404);
    case Kind::unknownTerm:
        return jsonError({"unknown_dictionary_term", "No Dictionary term with that id in the requested workspace.", "term_id",
                          "Retry with an id from list_dictionary_terms, or omit term_id to upsert by canonical_text."},
                         404);
    case Kind::invalidPagination:
        return assistantLibraryRoutesBad("The requested Dictionary pagination values are not valid.", std::nullopt,
                   "Retry with page >= 1 and page_size from 1 to " + std::to_string(maximumPageSize) + ".");
    case Kind::canonicalTextTooLong:
        return assistantLibraryRoutesBad("canonical_text must not exceed " + textLimit + " characters.", "canonical_text", "Retry with a shorter canonical spelling.");
    case Kind::variantTextTooLong:
        return assistantLibraryRoutesBad("Every item in variants must not exceed " + textLimit + " characters.", "variants",
                   "Retry with shorter recognition variants.");
    case Kind::tooManyVariants:
        return assistantLibraryRoutesBad("variants must contain at most " + std::to_string(AssistantLimits::dictionaryVariants) + " items.", "variants",
                   "Retry with fewer recognition variants.");
    }
    return unavailable("unknown dictionary error");
}

const std::string dictionaryWriteFailed = "Tallyhollow cannot update that Dictionary term right now. Try again.";

HTTPResponse dictionaryPersistenceError(const TerminologyPersistenceError& error)
{
    using Kind = TerminologyPersistenceError::Kind;
    switch (error.kind) {
    case Kind::duplicateCanonicalText:
        return jsonError({"dictionary_canonical_conflict",
                          "A Dictionary term with that canonical spelling already exists: " + error.existingCanonicalText + ".",
                          "canonical_text", "Retry with term_id from list_dictionary_terms or choose another canonical spelling."},
                         409);
    case Kind::variantConflict:
        return jsonError({"dictionary_variant_conflict",
                          "A recognition variant is already used by the Dictionary term " + error.existingCanonicalText + ".", "variants",
                          "Retry without the conflicting spelling or update its existing term."},
                         409);
    case Kind::emptyCanonicalText:
        return assistantLibraryRoutesBad("canonical_text must not be empty.", "canonical_text", "Retry with a non-empty canonical spelling.");
    case Kind::emptyVariantText:
        return assistantLibraryRoutesBad("variants must contain at least one non-empty string.", "variants", "Retry with explicit recognition variants.");
    case Kind::duplicateVariant:
        return assistantLibraryRoutesBad("variants must not contain duplicate spellings.", "variants", "Retry with one spelling per normalized recognition variant.");
    case Kind::invalidRememberedCorrection:
        return jsonError({"store_unavailable", dictionaryWriteFailed, std::nullopt, "Open Tallyhollow and retry the change."}, 503);
    }
    return unavailableWrite("unknown dictionary refusal", dictionaryWriteFailed);
}

struct TemplateUpsertPayload {
    WorkspaceID workspace;
    std::optional<std::string> templateID;
    std::optional<std::string> expectedRevision;
    AssistantTemplateWrite write;
};

std::variant<TemplateUpsertPayload, HTTPResponse> templateUpsertBody(std::string_view body)
{
    auto object = jsonObject(body, {"workspace_id", "template_id", "expected_revision", "name", "template_description",
                                    "prompt_fragment", "is_enabled", "auto_detect"});
    if (auto* refused = std::get_if<HTTPResponse>(&object)) {
        return std::move(*refused);
    }
    const auto& json = std::get<nlohmann::json>(object);
    TemplateUpsertPayload payload;
    auto workspace = requiredBodyString(json, "workspace_id", "Retry with an id from list_workspaces.");
    if (auto* refused = std::get_if<HTTPResponse>(&workspace)) {
        return std::move(*refused);
    }
    payload.workspace = WorkspaceID {std::get<std::string>(workspace)};
    for (const auto& [key, slot] : {std::pair {"template_id", &payload.templateID}, std::pair {"expected_revision", &payload.expectedRevision}}) {
        auto value = optionalBodyString(json, key);
        if (auto* refused = std::get_if<HTTPResponse>(&value)) {
            return std::move(*refused);
        }
        *slot = std::get<std::optional<std::string>>(value);
    }
    // Texts are taken exactly as sent: the store counts and trims them.
    for (const auto& [key, slot] : {std::pair {"name", &payload.write.name}, std::pair {"template_description", &payload.write.templateDescription},
                                    std::pair {"prompt_fragment", &payload.write.promptFragment}}) {
        const auto found = json.find(key);
        if (found == json.end() || found->is_null()) {
            continue;
        }
        if (!found->is_string()) {
            return assistantLibraryRoutesBad(std::string(key) + " must be a string.", key, "Retry with text, or omit the field.");
        }
        *slot = found->get<std::string>();
    }
    for (const auto& [key, slot] : {std::pair {"is_enabled", &payload.write.isEnabled}, std::pair {"auto_detect", &payload.write.autoDetect}}) {
        const auto found = json.find(key);
        if (found == json.end() || found->is_null()) {
            continue;
        }
        if (!found->is_boolean()) {
            return assistantLibraryRoutesBad(std::string(key) + " must be a boolean.", key, "Retry with true or false.");
        }
        *slot = found->get<bool>();
    }
    return payload;
}

HTTPResponse templateError(const AssistantTemplateError& error)
{
    using Kind = AssistantTemplateError::Kind;
    const std::string pages = std::to_string(error.totalPages);
    switch (error.kind) {
    case Kind::pageOutOfRange:
        return jsonError({"page_out_of_range", "page " + std::to_string(error.page) + " is past the last page (" + pages + ").", "page",
                          "Retry with a page from 1 to " + pages + "."},
                         400);
    case Kind::builtInContentIsReadOnly:
        return assistantLibraryRoutesBad(error.field + " cannot be changed on a built-in template; only is_enabled and auto_detect can.", error.field,
                   "Read it with get_protocol_template and create your own template from its text.");
    case Kind::missingField:
        return assistantLibraryRoutesBad(error.field + " is required: a write carries the template's complete state.", error.field,
                   "Retry with every field the tool documents for this kind of write.");
    case Kind::unknownWorkspace:
        return jsonError({"unknown_workspace", "No workspace with that id. Call list_workspaces to see the available ids.",
                          "workspace_id", "Retry with an id from list_workspaces."},
                         404);
    case Kind::unknownTemplate:
        return jsonError({"unknown_template", "No template with that id in that workspace. Call list_protocol_templates to see the available ids.",
                          "template_id", "Retry with an id from list_protocol_templates for that workspace."},
                         404);
    case Kind::invalidPagination:
        return assistantLibraryRoutesBad("page and page_size must be within the documented range.", "page",
                   "Retry with page from 1 and page_size from 1 to " + std::to_string(maximumPageSize) + ".");
    case Kind::revisionConflict:
        return jsonError({"template_revision_conflict", "That template changed since you read it, so the write was refused.",
                          "expected_revision", "Read the template again and retry with the revision it reports."},
                         409);
    case Kind::revisionRequired:
        return assistantLibraryRoutesBad("expected_revision is required when template_id is given.", "expected_revision",
                   "Read the template first and pass the revision it reports.");
    case Kind::revisionWithoutTemplate:
        return assistantLibraryRoutesBad("expected_revision applies to an existing template, so it needs template_id.", "expected_revision",
                   "Omit expected_revision to create a template, or pass template_id to update one.");
    case Kind::nameTooLong:
        return assistantLibraryRoutesBad("name must be at most " + std::to_string(AssistantLimits::templateName) + " characters.", "name", "Shorten the name and retry.");
    case Kind::descriptionTooLong:
        return assistantLibraryRoutesBad("template_description must be at most " + std::to_string(AssistantLimits::templateDescription) + " characters.",
                   "template_description", "Describe the meeting in a sentence or two and retry.");
    case Kind::fragmentTooLong:
        return assistantLibraryRoutesBad("prompt_fragment must be at most " + std::to_string(AssistantLimits::templateFragment) + " characters.", "prompt_fragment",
                   "A long prompt leaves a local model less room for the transcript. Shorten it and retry.");
    }
    return unavailable("unknown template error");
}

const std::string templateWriteFailed = "Tallyhollow cannot update that template right now. Try again.";

HTTPResponse templatePersistenceError(ProtocolTemplatePersistenceError::Kind kind)
{
    using Kind = ProtocolTemplatePersistenceError::Kind;
    switch (kind) {
    case Kind::emptyName:
        return assistantLibraryRoutesBad("name must not be empty.", "name", "Retry with a non-empty template name.");
    case Kind::emptyPromptFragment:
        return assistantLibraryRoutesBad("prompt_fragment must not be empty.", "prompt_fragment", "Retry with the Markdown sections the summary should have.");
    case Kind::notFound:
        return jsonError({"unknown_template", "No template with that id. Call list_protocol_templates to see the available ids.",
                          "template_id", "Retry with an id from list_protocol_templates."},
                         404);
    case Kind::builtInIsReadOnly:
        return assistantLibraryRoutesBad("A built-in template's wording cannot be changed; only is_enabled and auto_detect can.", "template_id",
                   "Read it with get_protocol_template and create your own template from its text.");
    case Kind::generalMustStayAvailable:
        return assistantLibraryRoutesBad("The General template cannot be disabled: every unclassified meeting falls back to it.", "is_enabled",
                   "Leave is_enabled and auto_detect true for General, or change a different template.");
    }
    return unavailableWrite("unknown template refusal", templateWriteFailed);
}

}  // namespace

QCoro::Task<HTTPResponse> AssistantAccessServer::dictionaryList(std::string target)
{
    const auto parsed = queryItems(target, {"workspace", "page", "page_size"});
    if (const auto* failure = std::get_if<Failure>(&parsed)) {
        co_return jsonError(*failure, 400);
    }
    const Query& query = std::get<Query>(parsed);
    PageRequest request;
    auto workspace = workspaceArgument(query);
    if (auto* refused = std::get_if<HTTPResponse>(&workspace)) {
        co_return std::move(*refused);
    }
    request.workspace = std::get<WorkspaceID>(workspace);
    if (auto refused = pagingRefusal(query, request)) {
        co_return std::move(*refused);
    }
    const auto page = co_await m_operations.dictionaryPage(request.workspace, request.page, request.pageSize);
    if (!page) {
        if (const auto* refusal = std::get_if<AssistantDictionaryError>(&page.error())) {
            co_return dictionaryError(*refusal);
        }
        co_return unavailable(describe(std::get<MeetingsDatabaseError>(page.error())));
    }
    nlohmann::json terms = nlohmann::json::array();
    for (const auto& term : page->terms) {
        terms.push_back(termObject(term));
    }
    co_return respond({{"workspace", workspaceObject(page->workspace)},
                       {"pagination", pagination(page->page, page->pageSize, page->terms.size(), page->total)},
                       {"terms", terms}});
}

QCoro::Task<HTTPResponse> AssistantAccessServer::dictionaryUpsert(HTTPRequest request)
{
    if (!m_operations.writeAccessAllowed()) {
        co_return writeAccessOff();
    }
    auto body = dictionaryUpsertBody(request.body);
    if (auto* refused = std::get_if<HTTPResponse>(&body)) {
        co_return std::move(*refused);
    }
    auto& payload = std::get<DictionaryUpsertPayload>(body);
    const auto result = co_await m_operations.upsertDictionaryTerm(payload.workspace, payload.termID, payload.canonicalText,
                                                                   payload.variants, payload.isEnabled);
    if (!result) {
        if (const auto* refusal = std::get_if<AssistantDictionaryError>(&result.error())) {
            co_return dictionaryError(*refusal);
        }
        const auto& failure = std::get<MeetingsDatabaseError>(result.error());
        if (failure.kind == MeetingsDatabaseError::Kind::terminologyRefused) {
            co_return dictionaryPersistenceError(failure.terminologyRefusal);
        }
        co_return unavailableWrite(describe(failure), dictionaryWriteFailed);
    }
    co_return respond({{"workspace", workspaceObject(result->workspace)}, {"term", termObject(result->term)},
                       {"created", result->created}, {"changed", result->changed}});
}

QCoro::Task<HTTPResponse> AssistantAccessServer::templateList(std::string target)
{
    const auto parsed = queryItems(target, {"workspace", "page", "page_size"});
    if (const auto* failure = std::get_if<Failure>(&parsed)) {
        co_return jsonError(*failure, 400);
    }
    const Query& query = std::get<Query>(parsed);
    PageRequest request;
    auto workspace = workspaceArgument(query);
    if (auto* refused = std::get_if<HTTPResponse>(&workspace)) {
        co_return std::move(*refused);
    }
    request.workspace = std::get<WorkspaceID>(workspace);
    if (auto refused = pagingRefusal(query, request)) {
        co_return std::move(*refused);
    }
    const auto page = co_await m_operations.templatePage(request.workspace, request.page, request.pageSize);
    if (!page) {
        if (const auto* refusal = std::get_if<AssistantTemplateError>(&page.error())) {
            co_return templateError(*refusal);
        }
        co_return unavailable(describe(std::get<MeetingsDatabaseError>(page.error())));
    }
    nlohmann::json templates = nlohmann::json::array();
    for (const auto& record : page->templates) {
        templates.push_back(templateObject(record, false));
    }
    co_return respond({{"workspace", workspaceObject(page->workspace)},
                       {"pagination", pagination(page->page, page->pageSize, page->templates.size(), page->total)},
                       {"templates", templates}});
}

QCoro::Task<HTTPResponse> AssistantAccessServer::templateDetail(std::string id, std::string target)
{
    const auto parsed = queryItems(target, {"workspace"});
    if (const auto* failure = std::get_if<Failure>(&parsed)) {
        co_return jsonError(*failure, 400);
    }
    auto workspace = workspaceArgument(std::get<Query>(parsed));
    if (auto* refused = std::get_if<HTTPResponse>(&workspace)) {
        co_return std::move(*refused);
    }
    const auto record = co_await m_operations.templateRecord(id, std::get<WorkspaceID>(workspace));
    if (!record) {
        if (const auto* refusal = std::get_if<AssistantTemplateError>(&record.error())) {
            co_return templateError(*refusal);
        }
        co_return unavailable(describe(std::get<MeetingsDatabaseError>(record.error())));
    }
    co_return respond(templateObject(*record, true));
}

QCoro::Task<HTTPResponse> AssistantAccessServer::templateUpsert(HTTPRequest request)
{
    if (!m_operations.writeAccessAllowed()) {
        co_return writeAccessOff();
    }
    auto body = templateUpsertBody(request.body);
    if (auto* refused = std::get_if<HTTPResponse>(&body)) {
        co_return std::move(*refused);
    }
    auto& payload = std::get<TemplateUpsertPayload>(body);
    const auto result = co_await m_operations.upsertTemplate(payload.workspace, payload.templateID, payload.expectedRevision, payload.write);
    if (!result) {
        if (const auto* refusal = std::get_if<AssistantTemplateError>(&result.error())) {
            co_return templateError(*refusal);
        }
        const auto& failure = std::get<MeetingsDatabaseError>(result.error());
        if (failure.kind == MeetingsDatabaseError::Kind::templateRefused) {
            co_return templatePersistenceError(failure.templateRefusal);
        }
        co_return unavailableWrite(describe(failure), templateWriteFailed);
    }
    co_return respond({{"workspace", workspaceObject(result->workspace)}, {"template", templateObject(result->templateRecord, true)},
                       {"created", result->created}, {"changed", result->changed}});
}
