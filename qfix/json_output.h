// JSON on standard output, as the commands give it with --json.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qfix_tool {

// `json` as indented text. Paths need not be UTF-8; what is not comes out replaced rather than
// as a failure.
inline std::string json_text(const nlohmann::ordered_json& json) {
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The JSON error object of a command that failed: {"error": MESSAGE, "exit_status": N}.
inline nlohmann::ordered_json error_json(std::string_view message, int exit_status) {
  return {{"error", message}, {"exit_status", exit_status}};
}

// `value` as JSON, or null when there is none (a count that could not be had, no backup).
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace qfix_tool
