#pragma once

#include <string>
#include <string_view>
#include <vector>

// The texts of the toasts that several components show.
namespace ToastPresentation {

std::string assistantDictionary(std::string_view term, bool created);
std::string assistantTemplate(std::string_view name, bool created);
std::string added(int count, std::string_view workspace);
std::string moved(int count, std::string_view workspace);
// The names as a conjunction list of the locale ("Ann, Bo and Cy"), then " added to People".
// An empty `locale` is the user's. Callers show their own text for an empty list.
std::string peopleAdded(const std::vector<std::string>& names, std::string_view locale = {});

}  // namespace ToastPresentation
