// The host configuration (qfix.toml): whatever the bytes, load_host_config gives a configuration
// or a ConfigError that names the file; nothing else may come out of it.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "qfix/tree/host_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& tree = fuzz::scratch_directory();
  fuzz::write_file(tree + "/" + qfix_tool::kConfigFile, data, size);
  try {
    const qfix_tool::HostConfig config = qfix_tool::load_host_config(tree);
    // What the host program builds from it at once.
    (void)config.layout();
  } catch (const qfix_tool::ConfigError&) {
  }
  return 0;
}
