#include "BridgeTools.h"

#include "BridgeDefinitions.h"

#include "Support/Text/UnicodeText.h"

#include <set>

using nlohmann::json;

namespace BridgeTools {

namespace {

ClientError libraryInvalidResponse()
{
    return ClientError::of(ClientError::Kind::invalidResponse);
}

struct PageArguments {
    std::optional<std::string> workspaceID;
    std::int64_t page = 1;
    std::int64_t pageSize = defaultPageSize;
};

Argument<PageArguments> pageArguments(const json& arguments)
{
    auto workspace = parseOptionalNonEmptyString(member(arguments, "workspace_id"), "workspace_id");
    if (!workspace) {
        return std::unexpected(workspace.error());
    }
    const auto page = parseOptionalInteger(member(arguments, "page"), "page", 1, std::nullopt);
    if (!page) {
        return std::unexpected(page.error());
    }
    const auto pageSize = parseOptionalInteger(member(arguments, "page_size"), "page_size", 1, maxPageSize);
    if (!pageSize) {
        return std::unexpected(pageSize.error());
    }
    return PageArguments {std::move(*workspace), page->value_or(1), pageSize->value_or(defaultPageSize)};
}

// A required id: a string that is not blank, trimmed.
Argument<std::string> requiredTrimmed(const json& arguments, const std::string& name, const std::string& hint)
{
    const json* value = member(arguments, name);
    if (!value || !value->is_string()) {
        return std::unexpected(invalidArgument(name + " must be a string.", name, hint));
    }
    std::string text = unicodetext::trimmed(value->get_ref<const std::string&>());
    if (text.empty()) {
        return std::unexpected(invalidArgument(name + " must not be empty.", name, hint));
    }
    return text;
}

// Null means not given for the template write's texts and flags.
Argument<std::optional<std::string>> parseTemplateText(const json* value, const std::string& name, std::size_t maxLength, bool allowEmpty)
{
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        return std::unexpected(invalidArgument(name + " must be a string.", name, "Retry with text, or omit the field."));
    }
    const auto& text = value->get_ref<const std::string&>();
    if (!allowEmpty && unicodetext::trimmed(text).empty()) {
        return std::unexpected(invalidArgument(name + " must not be empty.", name, "Omit the field rather than sending an empty string."));
    }
    if (characterCount(text) > maxLength) {
        return std::unexpected(invalidArgument(
            name + " must be at most " + std::to_string(maxLength) + " characters.", name,
            name == "prompt_fragment" ? "A long prompt leaves a local model less room for the transcript. Shorten it and retry."
                                      : "Shorten it and retry."));
    }
    return text;
}

Argument<std::optional<bool>> parseOptionalBool(const json* value, const std::string& name)
{
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        return std::unexpected(invalidArgument(name + " must be a boolean.", name, "Retry with true or false."));
    }
    return value->get<bool>();
}

bool validPage(const AppAPI::Pagination& p, std::size_t received)
{
    return p.page >= 1 && p.pageSize >= 1 && p.pageSize <= maxPageSize && p.returned == static_cast<std::int64_t>(received);
}

std::expected<DictionaryTerm, ClientError> publicDictionaryTerm(const AppAPI::DictionaryTerm& term)
{
    const auto textOK = [](const std::string& text) {
        return !unicodetext::trimmed(text).empty() && characterCount(text) <= static_cast<std::size_t>(termTextLimit);
    };
    if (term.id.empty() || !textOK(term.canonicalText) || term.variants.size() > static_cast<std::size_t>(variantLimit)) {
        return std::unexpected(libraryInvalidResponse());
    }
    for (const auto& variant : term.variants) {
        // The variant is measured as received; only its blankness is judged trimmed.
        if (!textOK(variant)) {
            return std::unexpected(libraryInvalidResponse());
        }
    }
    return DictionaryTerm {term.id, term.canonicalText, term.variants, term.isEnabled, isoText(term.updatedAt)};
}

}  // namespace

std::expected<DictionaryList, ClientError> publicDictionaryList(const AppAPI::DictionaryList& reply)
{
    const auto& p = reply.pagination;
    if (!validPage(p, reply.terms.size()) || reply.terms.size() > static_cast<std::size_t>(maxPageSize) || p.total < p.returned
        || p.totalPages < 1 || reply.workspace.id.empty()) {
        return std::unexpected(libraryInvalidResponse());
    }
    DictionaryList list {publicWorkspace(reply.workspace), publicPagination(p), {}};
    for (const auto& term : reply.terms) {
        auto converted = publicDictionaryTerm(term);
        if (!converted) {
            return std::unexpected(converted.error());
        }
        list.terms.push_back(std::move(*converted));
    }
    return list;
}

std::expected<DictionaryUpsert, ClientError> publicDictionaryUpsert(const AppAPI::DictionaryUpsert& reply)
{
    if (reply.workspace.id.empty()) {
        return std::unexpected(libraryInvalidResponse());
    }
    auto term = publicDictionaryTerm(reply.term);
    if (!term) {
        return std::unexpected(term.error());
    }
    return DictionaryUpsert {publicWorkspace(reply.workspace), std::move(*term), reply.created, reply.changed};
}

Template publicTemplate(const AppAPI::Template& t)
{
    return {t.id, t.name, t.templateDescription, t.promptFragment, t.fragmentLength, t.isBuiltIn, t.isEnabled, t.autoDetect,
            isoText(t.updatedAt), t.revision};
}

std::expected<TemplateList, ClientError> publicTemplateList(const AppAPI::TemplateList& reply)
{
    if (!validPage(reply.pagination, reply.templates.size())) {
        return std::unexpected(libraryInvalidResponse());
    }
    TemplateList list {publicWorkspace(reply.workspace), publicPagination(reply.pagination), {}};
    for (const auto& item : reply.templates) {
        list.templates.push_back(publicTemplate(item));
    }
    return list;
}

QCoro::Task<json> callListDictionaryTerms(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"workspace_id", "page", "page_size"})) {
        co_return failureResult(*refused);
    }
    const auto read = pageArguments(arguments);
    if (!read) {
        co_return failureResult(read.error());
    }
    const auto reply = co_await client.dictionaryTerms(read->workspaceID, read->page, read->pageSize);
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    const auto list = publicDictionaryList(*reply);
    if (!list) {
        co_return failureResult(list.error().failure());
    }
    co_return success(*list);
}

QCoro::Task<json> callUpsertDictionaryTerm(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"workspace_id", "term_id", "canonical_text", "variants", "is_enabled"})) {
        co_return failureResult(*refused);
    }
    const auto workspace = requiredTrimmed(arguments, "workspace_id", "Retry with an id from list_workspaces.");
    if (!workspace) {
        co_return failureResult(workspace.error());
    }
    const auto termID = parseOptionalNonEmptyString(member(arguments, "term_id"), "term_id");
    if (!termID) {
        co_return failureResult(termID.error());
    }
    const json* canonical = member(arguments, "canonical_text");
    if (!canonical || !canonical->is_string()) {
        co_return failureResult(invalidArgument("canonical_text must be a string.", "canonical_text", "Retry with the canonical Dictionary spelling."));
    }
    std::string canonicalText = unicodetext::trimmed(canonical->get_ref<const std::string&>());
    if (canonicalText.empty() || characterCount(canonicalText) > static_cast<std::size_t>(termTextLimit)) {
        co_return failureResult(invalidArgument("canonical_text must contain from 1 to 500 characters.", "canonical_text",
                                                "Retry with a shorter, non-empty canonical spelling."));
    }
    const json* list = member(arguments, "variants");
    if (!list || !list->is_array()) {
        co_return failureResult(invalidArgument("variants must be an array of strings.", "variants", "Retry with explicit recognition variants."));
    }
    if (list->empty() || list->size() > static_cast<std::size_t>(variantLimit)) {
        co_return failureResult(invalidArgument("variants must contain from 1 to 50 items.", "variants",
                                                "Retry with explicit recognition variants within the documented limit."));
    }
    std::vector<std::string> variants;
    std::set<std::string> keys;
    for (const auto& item : *list) {
        if (!item.is_string()) {
            co_return failureResult(invalidArgument("Every item in variants must be a string.", "variants", "Retry with one text spelling per item."));
        }
        std::string variant = unicodetext::trimmed(item.get_ref<const std::string&>());
        if (variant.empty() || characterCount(variant) > static_cast<std::size_t>(termTextLimit)) {
            co_return failureResult(invalidArgument("Every item in variants must contain from 1 to 500 characters.", "variants",
                                                    "Retry with shorter, non-empty recognition variants."));
        }
        if (!keys.insert(unicodetext::variantKey(variant)).second) {
            co_return failureResult(invalidArgument("variants must not contain duplicate spellings.", "variants",
                                                    "Retry with one spelling per normalized recognition variant."));
        }
        variants.push_back(std::move(variant));
    }
    const json* enabled = member(arguments, "is_enabled");
    if (!enabled || !enabled->is_boolean()) {
        co_return failureResult(invalidArgument("is_enabled must be a boolean.", "is_enabled", "Retry with true or false."));
    }
    const auto reply = co_await client.upsertDictionaryTerm(*workspace, *termID, std::move(canonicalText), std::move(variants), enabled->get<bool>());
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    const auto result = publicDictionaryUpsert(*reply);
    if (!result) {
        co_return failureResult(result.error().failure());
    }
    co_return success(*result);
}

QCoro::Task<json> callListProtocolTemplates(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"workspace_id", "page", "page_size"})) {
        co_return failureResult(*refused);
    }
    const auto read = pageArguments(arguments);
    if (!read) {
        co_return failureResult(read.error());
    }
    const auto reply = co_await client.templates(read->workspaceID, read->page, read->pageSize);
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    const auto list = publicTemplateList(*reply);
    if (!list) {
        co_return failureResult(list.error().failure());
    }
    co_return success(*list);
}

QCoro::Task<json> callGetProtocolTemplate(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"template_id", "workspace_id"})) {
        co_return failureResult(*refused);
    }
    const auto id = requiredTrimmed(arguments, "template_id", "Retry with an id from list_protocol_templates.");
    if (!id) {
        co_return failureResult(id.error());
    }
    const auto workspace = parseOptionalNonEmptyString(member(arguments, "workspace_id"), "workspace_id");
    if (!workspace) {
        co_return failureResult(workspace.error());
    }
    const auto reply = co_await client.templateRecord(*id, *workspace);
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    co_return success(publicTemplate(*reply));
}

QCoro::Task<json> callUpsertProtocolTemplate(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"workspace_id", "template_id", "expected_revision", "name", "template_description",
                                            "prompt_fragment", "is_enabled", "auto_detect"})) {
        co_return failureResult(*refused);
    }
    const auto workspace = requiredTrimmed(arguments, "workspace_id", "Retry with an id from list_workspaces.");
    if (!workspace) {
        co_return failureResult(workspace.error());
    }
    const auto templateID = parseOptionalNonEmptyString(member(arguments, "template_id"), "template_id");
    if (!templateID) {
        co_return failureResult(templateID.error());
    }
    const auto revision = parseOptionalNonEmptyString(member(arguments, "expected_revision"), "expected_revision");
    if (!revision) {
        co_return failureResult(revision.error());
    }
    const auto name = parseTemplateText(member(arguments, "name"), "name", 100, false);
    if (!name) {
        co_return failureResult(name.error());
    }
    const auto description = parseTemplateText(member(arguments, "template_description"), "template_description", 500, true);
    if (!description) {
        co_return failureResult(description.error());
    }
    const auto fragment = parseTemplateText(member(arguments, "prompt_fragment"), "prompt_fragment", 4000, false);
    if (!fragment) {
        co_return failureResult(fragment.error());
    }
    const auto enabled = parseOptionalBool(member(arguments, "is_enabled"), "is_enabled");
    if (!enabled) {
        co_return failureResult(enabled.error());
    }
    const auto autoDetect = parseOptionalBool(member(arguments, "auto_detect"), "auto_detect");
    if (!autoDetect) {
        co_return failureResult(autoDetect.error());
    }
    // A named value: GCC 12 destroys a braced temporary handed to a coroutine twice.
    AppAPI::TemplateWrite write {*name, *description, *fragment, *enabled, *autoDetect};
    const auto reply = co_await client.upsertTemplate(*workspace, *templateID, *revision, std::move(write));
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    co_return success(TemplateUpsert {publicWorkspace(reply->workspace), publicTemplate(reply->templateRecord), reply->created, reply->changed});
}

}  // namespace BridgeTools
