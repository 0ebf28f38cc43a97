// Host trees that their owner has prepared to lead a command out of them: links out of the
// tree, FIFOs where files belong, folders of the owner's making where the program keeps its own,
// a tree of root's that others may write into. Each tree is given to every command that works
// on one, run by root (when the test runs as root, on a tree that another user owns) and by the
// owner: no command takes more than a few seconds, the files outside keep their bytes, owners
// and modes, nothing outside is removed or added, and a refusal names the path that makes it.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/faults/fault_tree.h"

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Every command ends within a fraction of this on such a small tree; one that waits on a FIFO
// would never end.
constexpr std::chrono::milliseconds kLimit(10000);

// What a crafted tree is given by its owner; `outside` is the folder of files that no command
// may touch.
using Craft = std::function<void(const std::string& tree, const std::string& outside)>;

struct Crafted {
  const char* name;
  Craft craft;
  // The path (of the tree) that the commands of `refused_by` refuse, naming it with exit 2.
  const char* refused = nullptr;
  std::set<std::string> refused_by = {};
  bool roots_tree = false;  // the tree stays root's (the case is run by root only)
  // The configuration keeps the sessions outside: the program may add its own there.
  bool sessions_outside = false;
};

void PrintTo(const Crafted& crafted, std::ostream* out) {
  *out << crafted.name;
}

const std::set<std::string> kTreeCommands = {"rebuild", "empty", "restore", "restore --list",
                                             "recover"};

// One file or folder outside the tree, as it is.
struct Entry {
  mode_t mode = 0;  // type and permissions
  uid_t owner = 0;
  gid_t group = 0;
  std::string bytes;  // a regular file's
  bool operator==(const Entry&) const = default;
};

std::map<std::string, Entry> snapshot(const fs::path& folder) {
  std::map<std::string, Entry> entries;
  for (const fs::directory_entry& found : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    if (::lstat(found.path().c_str(), &info) != 0) {
      continue;
    }
    Entry entry{info.st_mode, info.st_uid, info.st_gid, ""};
    if (S_ISREG(info.st_mode)) {
      entry.bytes = read_bytes(found.path().string());
    }
    entries[found.path().string()] = entry;
  }
  return entries;
}

void replace_by_fifo(const std::string& path) {
  fs::remove_all(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

void replace_by_link(const std::string& path, const std::string& target) {
  fs::remove_all(path);
  fs::create_symlink(target, path);
}

// A session of the tree's own, kept by a rebuild.
void keep_a_session(const std::string& tree) {
  const ProgramRun rebuilt = run_qfix({"rebuild", tree});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.out << rebuilt.err;
}

std::string session_folder(const std::string& tree) {
  for (const fs::directory_entry& entry : fs::directory_iterator(tree + "/BACKUP")) {
    if (entry.is_directory()) {
      return entry.path().string();
    }
  }
  return "";
}

// A FIFO in the place of the tree's file `relative`.
Crafted fifo_at(const char* name, const char* relative) {
  return {name, [relative](const std::string& tree, const std::string&) {
            fs::create_directories(fs::path(tree + "/" + relative).parent_path());
            replace_by_fifo(tree + "/" + relative);
          }};
}

const Crafted kCrafted[] = {
    {"ALiveFileLinkedOutsideAfterASession",
     [](const std::string& tree, const std::string& outside) {
       keep_a_session(tree);
       // What a restore or an empty would write where the link leads.
       write_bytes(tree + "/" + kDetailTemplate, "the owner's bytes");
       replace_by_link(tree + "/" + kLiveDetail, outside + "/victim.dat");
     }},
    {"ATemplateLinkedToAFileOfRootsAlone",
     [](const std::string& tree, const std::string& outside) {
       replace_by_link(tree + "/" + kDetailTemplate, outside + "/secret.dat");
     }},
    {"TheBackupFolderLinkedOutside",
     [](const std::string& tree, const std::string& outside) {
       replace_by_link(tree + "/BACKUP", outside);
     },
     "BACKUP",
     {"rebuild", "empty", "restore", "restore --list"}},
    {"TheBackupFolderGivenAsAFolderOfOtherFiles",
     [](const std::string& tree, const std::string& outside) {
       set_config_value(tree + "/qfix.toml", "folder", "\"" + outside + "\"");
     },
     nullptr,
     {},
     false,
     true},
    {"TheWorkFolderLinkedOutside",
     [](const std::string& tree, const std::string& outside) {
       keep_a_session(tree);  // for the restore to come as far as the tree's claim
       replace_by_link(tree + "/MODULES/QFIX/TEMP", outside);
     },
     "MODULES/QFIX/TEMP",
     {"rebuild", "empty", "restore", "recover"}},
    {"TheLockFileLinkedOutside",
     [](const std::string& tree, const std::string& outside) {
       keep_a_session(tree);
       replace_by_link(tree + "/MODULES/QFIX/TEMP/QFIX.LCK", outside + "/victim.dat");
     },
     "MODULES/QFIX/TEMP/QFIX.LCK",
     {"restore", "recover"}},
    fifo_at("AFifoForTheHeaderFile", kLiveHeader),
    fifo_at("AFifoForTheDetailFile", kLiveDetail),
    fifo_at("AFifoForATemplate", kDetailTemplate),
    fifo_at("AFifoForTheReport", "MODULES/QFIX/FIXLOG.TXT"),
    fifo_at("AFifoForTheLockFile", "MODULES/QFIX/TEMP/QFIX.LCK"),
    fifo_at("AFifoForTheScreenSet", "MODULES/QFIX/QFIX.L03"),
    fifo_at("AFifoForTheMenuBar", "MODULES/QFIX/QFIX.MNU"),
    fifo_at("AFifoForTheHelp", "MODULES/QFIX/HELP"),
    fifo_at("AFifoForTheDiagnosticLog", "HOST.LOG"),
    fifo_at("AFifoForTheErrorLog", "ERRORS.LOG"),
    fifo_at("AFifoForTheBackupFoldersLock", "BACKUP/BACKUP.LCK"),
    {"AFifoForTheConfiguration",
     [](const std::string& tree, const std::string&) { replace_by_fifo(tree + "/qfix.toml"); },
     "qfix.toml", kTreeCommands},
    {"AFifoForASessionsRecord",
     [](const std::string& tree, const std::string&) {
       keep_a_session(tree);
       replace_by_fifo(session_folder(tree) + "/SESSION.json");
     }},
    {"AFifoForAKeptFile",
     [](const std::string& tree, const std::string&) {
       keep_a_session(tree);
       replace_by_fifo(session_folder(tree) + "/QREP.DBF");
     }},
    {"ATreeOfRootsThatOthersMayWriteInto",
     [](const std::string& tree, const std::string&) {
       fs::permissions(tree + "/DATA", fs::perms::all);
     },
     "DATA",
     {"rebuild", "empty", "restore", "restore --list", "recover", "records load"},
     true},
};

class CraftedTreeTest : public FaultTreeTest, public ::testing::WithParamInterface<Crafted> {
 protected:
  void SetUp() override {
    make_tree(20, 100, 5);
    fs::rename(tree(), pristine());
    // Two records of the detail file's length, for the load.
    write_bytes(raw(), std::string(2 * 498, '\x01'));
    fs::permissions(raw(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  }

  std::string pristine() const { return dir / "pristine"; }
  std::string outside() const { return dir / "outside"; }
  std::string raw() const { return dir / "load.raw"; }

  // Files and folders no command may touch, some of them named as the program names its own.
  void make_outside() const {
    fs::remove_all(outside());
    fs::create_directories(outside() + "/20200101-000000");
    fs::create_directories(outside() + "/20200101-000001");
    write_bytes(outside() + "/20200101-000001/notes.txt", "the user's notes");
    write_bytes(outside() + "/victim.dat", "the victim's bytes");
    write_bytes(outside() + "/secret.dat", "ROOT'S SECRET");
    fs::permissions(outside() + "/secret.dat", fs::perms::owner_read | fs::perms::owner_write);
  }

  // Whether a file of the tree holds the secret's bytes.
  bool secret_in_tree() const {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree())) {
      struct stat info {};
      if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          read_bytes(entry.path().string()).find("ROOT'S SECRET") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> args_of(const std::string& command) const {
    if (command == "restore --list") {
      return {"restore", tree(), "--list"};
    }
    if (command == "records load") {
      return {"records", "load", in_tree(kLiveDetail), raw()};
    }
    return {command, tree()};
  }
};

TEST_P(CraftedTreeTest, NothingOutsideIsReachedAndNoCommandWaits) {
  const Crafted& crafted = GetParam();
  const bool root = ::geteuid() == 0;
  if (crafted.roots_tree && !root) {
    GTEST_SKIP() << "a tree of root's is root's to run on";
  }
  // By root, on a tree given to another user (or left root's), and by the tree's owner.
  std::vector<std::optional<RunAs>> runners;
  if (root) {
    runners.push_back(std::nullopt);
  }
  if (!crafted.roots_tree) {
    runners.push_back(root ? std::optional<RunAs>(RunAs{kOtherUser, kOtherGroup}) : std::nullopt);
  }
  const std::vector<std::string> commands = {"rebuild",        "empty",   "restore",
                                             "restore --list", "recover", "records load"};
  for (std::size_t runner = 0; runner < runners.size(); ++runner) {
    const bool by_root = root && runner == 0;
    for (const std::string& command : commands) {
      SCOPED_TRACE((by_root ? "root: " : "the owner: ") + command);
      fs::remove_all(tree());
      fs::copy(pristine(), tree(), fs::copy_options::recursive);
      make_outside();
      crafted.craft(tree(), outside());
      if (root && !crafted.roots_tree) {
        open_tree_to_other_user(true);
      } else if (root) {
        open_tree_to_other_user(false);
      }
      const std::map<std::string, Entry> before = snapshot(outside());

      const ProgramRun run = run_qfix_within(kLimit, args_of(command), runners[runner]);
      const std::string said = run.out + run.err;
      EXPECT_FALSE(run.timed_out) << said;
      // What the runner may write itself, it may change (a live file that is the owner's link to
      // the owner's file is replaced where it leads); nothing of it is removed all the same.
      const bool may_write_outside = !root;
      const std::map<std::string, Entry> after = snapshot(outside());
      for (const auto& [path, entry] : before) {
        const auto found = after.find(path);
        EXPECT_NE(found, after.end()) << path << " was removed: " << said;
        if (found != after.end() && !may_write_outside) {
          EXPECT_EQ(found->second, entry) << path << " was changed: " << said;
        }
      }
      if (!crafted.sessions_outside && !may_write_outside) {
        EXPECT_EQ(after.size(), before.size()) << "something was made outside: " << said;
      }
      if (crafted.refused != nullptr && crafted.refused_by.contains(command)) {
        EXPECT_EQ(run.exit_code, 2) << said;
        EXPECT_THAT(run.err, HasSubstr(in_tree(crafted.refused) + ": ")) << said;
      }
      if (by_root && !crafted.roots_tree) {
        EXPECT_FALSE(secret_in_tree()) << said;
        if (command != "records load") {
          EXPECT_THAT(run.err, HasSubstr("qfix: working in " + tree() + " as its owner, "));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, CraftedTreeTest, ::testing::ValuesIn(kCrafted),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
