// JSON on standard output, as the commands give it with --json.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qfix_tool {

// `json` as indented text. Paths need not be UTF-8; what is not comes out replaced rather than
// as a failure.
inline std::string json_text(const nlohmann::ordered_json& json) {
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// `value` as JSON, or null when there is none (a count that could not be had, no backup).
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace qfix_tool
