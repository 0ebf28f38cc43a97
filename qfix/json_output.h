// JSON on standard output, as the commands give it with --json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qfix_tool {

// `json` as indented text. Paths need not be UTF-8; what is not comes out replaced rather than
// as a failure.
inline std::string json_text(const nlohmann::ordered_json& json) {
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qfix_tool
