// The program's layout of a host tree against the module's own path rules: the program must name
// the very files the module opens (a lock file of its own would not keep the module's runs out,
// a template of its own would not be the one a rebuild lays), and the longest path it lets a
// new tree have must be the longest that fits the module's path buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "module/file_layer.h"
#include "module/qfix.h"
#include "qfix/tree/host_config.h"
#include "tests/fake/fake_host.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using qfix_tool::HostConfig;
using qfix_tool::TreeLayout;

// A module path rule, building into a buffer of the module's size.
using Rule = std::function<int(char* out, std::size_t size)>;

class TreeLayoutTest : public ::testing::Test {
 protected:
  HostConfig load(const std::string& text) {
    dir.write(qfix_tool::kConfigFile, text);
    return qfix_tool::load_host_config(dir.path());
  }

  // Hands the module the prefixes and location of `config`, as the host session does.
  void give_module(const HostConfig& config) {
    host = &fake_reset();
    host->root_prefix = config.root_prefix;
    host->data_prefix = config.data_prefix;
    host->popup_prefix = config.popup_prefix;
    host->context.popup_prefix = host->popup_prefix.c_str();
    std::snprintf(host->location.base_dir, sizeof host->location.base_dir, "%s",
                  config.base_dir.c_str());
    std::snprintf(host->location.module_dir, sizeof host->location.module_dir, "%s",
                  config.module_dir.c_str());
    std::snprintf(host->location.module_name, sizeof host->location.module_name, "%s",
                  config.module_name.c_str());
    module_reset();
    module_state.context = &host->context;
  }

  // The path that `rule` builds, as the file layer opens it; "" when it does not fit.
  static std::string module_path(const Rule& rule) {
    char built[kPathSize];
    char native[kPathSize];
    if (rule(built, sizeof built) == 0 || file_native_path(built, native, sizeof native) == 0) {
      return "";
    }
    return native;
  }

  TempDir dir;
  FakeHost* host = nullptr;
};

// The new tree's configuration, and one with a name and a prefix of its own for each part.
const std::string kOwnNames = R"([prefixes]
root = "HOST/"
data = "FILES/LIVE/"
popup = "SCREENS/"
[location]
base_dir = "APPS"
module_dir = "FIX2"
module_name = "REPAIR"
)";

TEST_F(TreeLayoutTest, EveryPathIsTheOneTheModuleBuilds) {
  for (const std::string& text : {qfix_tool::default_config_text(), kOwnNames}) {
    const HostConfig config = load(text);
    SCOPED_TRACE(config.root_prefix + " " + config.base_dir);
    give_module(config);
    const TreeLayout layout = config.layout();
    struct Case {
      fs::path ours;
      Rule module;
    };
    std::vector<Case> cases = {
        {layout.report_file(), path_report},
        {layout.work_directory(), path_work_dir},
        {layout.claim_lock_file(), path_claim},
        {layout.module_directory() / kHelpSet, path_help},
        {layout.popup_directory() / kExitPopupSet, path_exit_popup_base},
    };
    for (const std::string_view name : qfix_tool::kLiveFileNames) {
      const std::string file(name);
      cases.push_back({layout.template_file(name), [file](char* out, std::size_t size) {
                         return path_template(out, size, file.c_str());
                       }});
      cases.push_back({layout.work_directory() / name, [file](char* out, std::size_t size) {
                         return path_rebuilt(out, size, file.c_str());
                       }});
      cases.push_back({layout.live_file(name), [file](char* out, std::size_t size) {
                         return path_live(out, size, file.c_str());
                       }});
    }
    for (const Case& c : cases) {
      EXPECT_EQ(c.ours.string(), module_path(c.module));
    }
  }
}

// A tree whose longest path is the limit works: every path the module builds fits. Where the
// layout's length is exactly the module's (the longest below each prefix, and on Windows the
// popups', which gain no record manager's files), one more character is a path that does not.
TEST_F(TreeLayoutTest, TheLongestPathAllowedIsTheLongestThatFitsTheModule) {
#if defined(_WIN32)
  constexpr bool kModuleLengthsExact = false;
#else
  constexpr bool kModuleLengthsExact = true;
#endif
  const std::string header(kHeaderFile);
  const Rule header_template = [&](char* out, std::size_t size) {
    return path_template(out, size, header.c_str());
  };
  const Rule header_live = [&](char* out, std::size_t size) {
    return path_live(out, size, header.c_str());
  };
  const Rule exit_popup = [](char* out, std::size_t size) {
    char base[kPathSize];
    return path_exit_popup_base(base, sizeof base) == 1 && path_popup_set(out, size, base, 3) == 1
               ? 1
               : 0;
  };
  struct Case {
    const char* name;
    std::string HostConfig::*prefix;
    const Rule& longest;  // the rule whose path is then the longest
    bool exact;
  };
  const Case cases[] = {
      {"root", &HostConfig::root_prefix, header_template, kModuleLengthsExact},
      {"data", &HostConfig::data_prefix, header_live, kModuleLengthsExact},
      {"popup", &HostConfig::popup_prefix, exit_popup, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostConfig config = load(qfix_tool::default_config_text());
    // Longer by `more` characters in its last folder's name.
    const std::string given = config.*c.prefix;
    const auto lengthen = [&](std::size_t more) {
      config.*c.prefix = given.substr(0, given.size() - 1) + std::string(more, 'x') + given.back();
    };
    std::size_t more = 0;
    while (qfix_tool::longest_module_path(config) < qfix_tool::kModulePathLimit) {
      lengthen(++more);
    }
    ASSERT_EQ(qfix_tool::longest_module_path(config), qfix_tool::kModulePathLimit);
    give_module(config);
    for (const Rule& rule : {header_template, header_live, exit_popup, Rule(path_report),
                             Rule(path_claim), Rule(path_help)}) {
      EXPECT_NE(module_path(rule), "");
    }
    if (c.exact) {
      EXPECT_EQ(module_path(c.longest).size(), qfix_tool::kModulePathLimit);
      lengthen(more + 1);
      give_module(config);
      EXPECT_EQ(module_path(c.longest), "");
    }
  }
}

// `qfix init` makes the folders where the tree's new configuration then places them, with the
// tree named as the operator wrote it.
TEST_F(TreeLayoutTest, ANewTreesFoldersAreThoseItsConfigurationGives) {
  const HostConfig config = load(qfix_tool::default_config_text());
  const fs::path written = dir.path() / "." / "";
  const TreeLayout fresh = TreeLayout::of_new_tree(written);
  const TreeLayout loaded = config.layout();
  const auto same = [&](const fs::path& ours, const fs::path& theirs) {
    EXPECT_EQ(ours.string().rfind(written.string(), 0), 0u) << ours;
    EXPECT_EQ(ours.lexically_normal(), theirs.lexically_normal());
  };
  same(fresh.module_directory(), loaded.module_directory());
  same(fresh.template_file(kDetailFile), loaded.template_file(kDetailFile));
  same(fresh.live_file(kHeaderFile), loaded.live_file(kHeaderFile));
  same(fresh.popup_directory(), loaded.popup_directory());
}

}  // namespace
