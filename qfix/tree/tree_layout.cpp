#include "qfix/tree/tree_layout.h"

#include <algorithm>

#include "qfix/tree/host_config.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;

// The folder that a prefix names: a prefix ends with a separator, which the folder's path has
// not.
fs::path folder_of(const std::string& prefix) {
  return fs::path(prefix).parent_path();
}

}  // namespace

TreeLayout::TreeLayout(const HostConfig& config)
    : module_(fs::path(config.root_prefix) / config.base_dir / config.module_dir),
      data_(folder_of(config.data_prefix)),
      popups_(folder_of(config.popup_prefix)) {}

TreeLayout TreeLayout::of_new_tree(const fs::path& tree) {
  const HostConfig config = default_host_config(tree);
  TreeLayout layout(config);
  // The default configuration keeps every path inside the tree.
  for (fs::path* path : {&layout.module_, &layout.data_, &layout.popups_}) {
    *path = tree / path->lexically_relative(config.tree);
  }
  return layout;
}

fs::path TreeLayout::report_file() const {
  return module_ / kReportFile;
}

fs::path TreeLayout::work_directory() const {
  return module_ / kWorkFolder;
}

fs::path TreeLayout::claim_lock_file() const {
  return work_directory() / kClaimFile;
}

fs::path TreeLayout::template_directory() const {
  return module_ / kTemplateFolder;
}

fs::path TreeLayout::template_file(std::string_view name) const {
  return template_directory() / name;
}

fs::path TreeLayout::live_file(std::string_view name) const {
  return data_ / name;
}

std::size_t longest_module_path(const HostConfig& config) {
  // Below the root the longest is a template's (base\module\EMPTY\QHEAD.DBF), below the data
  // prefix a live file's, below the popups' the exit confirmation's set with a 2-digit number.
  std::size_t name = 0;
  for (const std::string_view live : kLiveFileNames) {
    name = std::max(name, live.size());
  }
  const std::size_t module = config.root_prefix.size() + config.base_dir.size() + 1 +
                             config.module_dir.size() + 1 +
                             std::string_view(kTemplateFolder).size() + 1 + name;
  const std::size_t live = config.data_prefix.size() + name;
  const std::size_t popup = config.popup_prefix.size() + std::string_view(kExitPopupSet).size() +
                            std::string_view(kSetExtension).size() + 2;
#if defined(_WIN32)
  // Windows holds every path it opens to the same limit, and the record manager makes files
  // beside a record file: a new file first as NAME.new-XXXXXX, a journal as
  // NAME-journal_VOLUME_INDEX (up to 10 and 20 digits). The longest is the journal of the new
  // template that init makes.
  constexpr std::size_t kEngineSuffix = sizeof ".new-XXXXXX-journal__" - 1 + 10 + 20;
  return std::max({module + kEngineSuffix, live + kEngineSuffix, popup});
#else
  return std::max({module, live, popup});
#endif
}

}  // namespace qfix_tool
