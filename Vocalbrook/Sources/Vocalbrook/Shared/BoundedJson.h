#pragma once

// Every JSON text that comes from outside (a file, a network answer, a child process's output,
// a model's description) is parsed through here, in the speech package and in the application.
// nlohmann's parser does not recurse, but copying or comparing a value does, once per level: a
// line of 20,000 nested arrays parses fine and then overflows the stack in the first copy. An
// array or object deeper than maxJsonNesting is dropped as it starts, so none is ever built.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace vocalbrook {

// Deeper than any format we read nests, and far from the end of a worker thread's stack for code
// that walks a document by recursion.
inline constexpr int maxJsonNesting = 64;

// A parser callback that refuses the first array or object opened at depth `limit` (the
// outermost value is depth 0) and everything after it. `tooDeep` says whether it did.
template <class Json>
auto jsonNestingLimit(bool& tooDeep, int limit = maxJsonNesting)
{
    return [&tooDeep, limit](int depth, typename Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= limit) {
            tooDeep = true;
        }
        return !tooDeep;
    };
}

// Json::parse(input..., nullptr, false) with the nesting bound: malformed or too deep text gives
// a discarded value. Never throws.
template <class Json = nlohmann::json, class... Input>
Json parseJson(Input&&... input)
{
    bool tooDeep = false;
    Json document = Json::parse(std::forward<Input>(input)..., jsonNestingLimit<Json>(tooDeep), false);
    return tooDeep ? Json(Json::value_t::discarded) : document;
}

// Json::parse(input...) with the nesting bound: malformed or too deep text throws
// Json::parse_error, as the plain parse does for malformed text.
template <class Json = nlohmann::json, class... Input>
Json parseJsonOrThrow(Input&&... input)
{
    bool tooDeep = false;
    Json document = Json::parse(std::forward<Input>(input)..., jsonNestingLimit<Json>(tooDeep), true);
    if (tooDeep) {
        throw Json::parse_error::create(
            101, 0, "arrays or objects nested deeper than " + std::to_string(maxJsonNesting) + " levels", nullptr);
    }
    return document;
}

}  // namespace vocalbrook
