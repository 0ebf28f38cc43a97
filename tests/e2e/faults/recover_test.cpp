// A damaged live record file made whole again: what `qfix records check` says of each kind of
// damage, the records `qfix records recover` keeps (every record of an undamaged page, worked out
// from the pages before the damage), and `qfix recover` of a tree, which keeps the damaged file
// for `qfix restore` and lets the next rebuild complete.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/e2e/faults/fault_tree.h"
#include "tests/e2e/support/held_lock.h"

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The cut-short case divides the file's size by this and multiplies the kept count back, so the
// cut always falls on a page boundary.
constexpr uint32_t kPage = 4096;
// Relative to the tree and in the same folder as the live files, so the listings of DATA below
// show it when a recovery has made it.
constexpr char kRecovered[] = "DATA/QREP.NEW";

enum class Kind {
  records_page,
  index_page,
  key_definitions,
  first_page,
  scattered,
  cut_short,
  write_ahead_versions,  // a records page, and the header's versions of a file with a write-ahead
                         // log
};

// One kind of damage and what recovery needs for it. With needs_template set, the test first
// expects a refusal without --template, then runs again with the template and expects the keys to
// be reported as taken from it.
struct Damage {
  const char* name;
  Kind kind;
  bool needs_template;  // the key definitions cannot be read
};

// GoogleTest finds this overload by the argument's type and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

// What was done to the file: the pages overwritten (none for a file cut short) and the stored
// positions of the records that were on them.
struct Done {
  std::vector<std::pair<uint32_t, std::string>> pages;  // with the part, as check's --json names it
  // Positions count from 1, so position n is entry n - 1 of a dump taken before the damage.
  std::set<int64_t> gone;
};

// Both ends of a range belong to it: pages 5 to 9 cover 5, 7 and 9, but only for the same part. A
// page reported under another part counts as not covered.
bool covered(const json& ranges, uint32_t page, const std::string& part) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const json& range) {
    return range.at("first").get<uint32_t>() <= page && page <= range.at("last").get<uint32_t>() &&
           range.at("part") == part;
  });
}

class RecoverTest : public FaultTreeTest {
 protected:
  // The leaves of the records table in stored order.
  static std::vector<uint32_t> leaves_in_order(
      const std::map<uint32_t, std::vector<int64_t>>& leaves) {
    std::vector<uint32_t> pages;
    for (const auto& entry : leaves) {
      pages.push_back(entry.first);
    }
    // The map is ordered by page number, which need not be the order of the records. Sorting by
    // each leaf's first position puts page 9 with positions from 1 before page 5 with positions
    // from 40. Every leaf must hold at least one position, since front() of an empty vector is
    // undefined.
    std::sort(pages.begin(), pages.end(), [&leaves](uint32_t a, uint32_t b) {
      return leaves.at(a).front() < leaves.at(b).front();
    });
    return pages;
  }

  // Damages the file in place and returns what a check should name and a recovery cannot bring
  // back. The leaves are read first, while the table can still be walked; afterwards the positions
  // on an overwritten page could not be learned from the file.
  Done damage(const std::string& file, Kind kind) {
    const auto leaves = table_leaves(file, "records");
    const std::vector<uint32_t> ordered = leaves_in_order(leaves);
    // With more than 8 leaves the quarter, half and three-quarter picks of the scattered case are
    // three different pages. EXPECT is used because GoogleTest's ASSERT macros return without a
    // value, which a function returning Done does not allow.
    EXPECT_GT(ordered.size(), 8u);
    Done done;
    const auto overwrite = [&](uint32_t page, const char* part) {
      // SQLite numbers pages from 1, so 0 can never be a page to overwrite.
      EXPECT_NE(page, 0u);
      damage_page(file, page);
      done.pages.emplace_back(page, part);
      // Only leaves of the records table add lost positions. An index page or the key definitions
      // are not in the map, so damaging them leaves `gone` empty and the recovery is expected to
      // return every record.
      if (const auto leaf = leaves.find(page); leaf != leaves.end()) {
        done.gone.insert(leaf->second.begin(), leaf->second.end());
      }
    };
    switch (kind) {
      case Kind::records_page:
        overwrite(middle_leaf_page(file, "records"), "records");
        break;
      case Kind::index_page:
        overwrite(middle_leaf_page(file, "records_key0"), "index");
        break;
      case Kind::key_definitions:
        overwrite(root_page(file, "key_segments"), "key_definitions");
        break;
      case Kind::first_page:
        // Page 1 of an SQLite file holds the file header and the root of the schema table, so
        // without it the tables, the key definitions among them, cannot be looked up by name.
        // Hence this case needs a template too.
        overwrite(1, "header");
        break;
      case Kind::scattered:
        // For 12 leaves these are entries 3, 6 and 9 in stored order, so undamaged records lie
        // before, between and after the gaps.
        for (const std::size_t at :
             {ordered.size() / 4, ordered.size() / 2, ordered.size() * 3 / 4}) {
          overwrite(ordered[at], "records");
        }
        overwrite(middle_leaf_page(file, "records_key1"), "index");
        break;
      case Kind::write_ahead_versions: {
        overwrite(middle_leaf_page(file, "records"), "records");
        // Opening for both input and output keeps the existing content; output alone would
        // truncate the file.
        std::fstream header(file, std::ios::binary | std::ios::in | std::ios::out);
        // Offsets 18 and 19 of an SQLite header are the write and read versions, and 2 in both
        // says the file uses a write-ahead log. The rest of page 1 stays as it was, so the key
        // definitions can still be read and no template is needed.
        header.seekp(18);
        header.write("\x02\x02", 2);
        EXPECT_TRUE(header.good());
        break;
      }
      case Kind::cut_short: {
        // Three fifths of the pages, in integer arithmetic from left to right: 101 pages give 303
        // / 5 = 60. Page numbers start at 1, so pages 1 to 60 stay and the leaves numbered 61 and
        // up are lost. No page is overwritten, so `pages` stays empty.
        const auto kept = static_cast<uint32_t>(fs::file_size(file) / kPage * 3 / 5);
        fs::resize_file(file, static_cast<uintmax_t>(kept) * kPage);
        for (const auto& [page, positions] : leaves) {
          if (page > kept) {
            done.gone.insert(positions.begin(), positions.end());
          }
        }
        break;
      }
    }
    return done;
  }
};

class DamageTest : public RecoverTest, public ::testing::WithParamInterface<Damage> {};

// Takes one damaged file through the operator's whole path: check names the damage, recover writes
// a new file without touching the old one, the new file holds exactly the expected records, and a
// rebuild accepts it in the old one's place.
TEST_P(DamageTest, CheckNamesItRecoverKeepsEveryRecordOfAnUndamagedPageAndTheRebuildCompletes) {
  const Damage& kind = GetParam();
  // Large enough for the records table to have the more than 8 leaves that damage() expects.
  make_tree(300, 3000, 40);
  const std::string file = in_tree(kLiveDetail);
  const std::vector<std::string> before = dump(kLiveDetail);
  const Done done = damage(file, kind.kind);
  // If every record were gone, the expected dump would be empty and a recovery that found nothing
  // would pass.
  ASSERT_LT(done.gone.size(), before.size());

  const ProgramRun check = run_qfix({"records", "check", file, "--json"});
  ASSERT_EQ(check.exit_code, 1) << check.out << check.err;
  const json found = json::parse(check.out);
  EXPECT_FALSE(found.at("sound").get<bool>());
  for (const auto& [page, part] : done.pages) {
    EXPECT_TRUE(covered(found.at("damaged_pages"), page, part))
        << "page " << page << " as " << part << ": " << check.out;
  }
  // A cut file has no overwritten pages for the loop above to look for, so the count of missing
  // pages is what shows the damage here.
  if (kind.kind == Kind::cut_short) {
    EXPECT_GT(found.at("pages_missing").get<int>(), 0) << check.out;
  }
  // The number of affected records is an estimate and may be null. When given it must be within a
  // factor of two: with 100 records gone, 50 to 200 pass. With none gone these bounds would allow
  // only 0, so the check is left out.
  if (!done.gone.empty() && !found.at("records_affected").is_null()) {
    const auto estimate = found.at("records_affected").get<uint64_t>();
    EXPECT_GE(estimate * 2, done.gone.size()) << check.out;
    EXPECT_LE(estimate, done.gone.size() * 2) << check.out;
  }
  const ProgramRun text = run_qfix({"records", "check", file});
  EXPECT_THAT(text.out, HasSubstr("damaged: page"));

  // Taken after the damage and both checks, so the later comparison is about what the recovery
  // alone does to its input.
  const Digest damaged = digest_of(file);
  const std::string out = in_tree(kRecovered);
  std::vector<std::string> recover = {"records", "recover", file, "--out", out, "--json"};
  // The refusal must leave nothing at the new path, because the second run writes to the same path
  // and a recovery refuses when something is there already. The same argument list is then
  // extended with the template.
  if (kind.needs_template) {
    const ProgramRun refused = run_qfix(recover);
    EXPECT_EQ(refused.exit_code, 2) << refused.out;
    EXPECT_THAT(refused.err, HasSubstr("--template"));
    EXPECT_FALSE(file_exists(out));
    recover.push_back("--template");
    recover.push_back(in_tree(kDetailTemplate));
  }
  const ProgramRun recovered = run_qfix(recover);
  ASSERT_EQ(recovered.exit_code, 0) << recovered.out << recovered.err;
  EXPECT_TRUE(digest_of(file) == damaged) << "the damaged file was changed";
  EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF", "QREP.NEW"}))
      << "the recovery left a file beside the damaged one";

  // The record at index i of the dump has stored position i + 1, as the made tree numbers its
  // records without gaps. If position 3 is gone, before[2] is skipped and the rest keep their
  // order, which the comparison of the dumps checks as well.
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!done.gone.contains(static_cast<int64_t>(i + 1))) {
      expected.push_back(before[i]);
    }
  }
  EXPECT_EQ(dump(kRecovered), expected);
  const json counts = json::parse(recovered.out);
  EXPECT_EQ(counts.at("recovered").get<std::size_t>(), expected.size());
  EXPECT_EQ(counts.at("left_out").get<std::size_t>(), 0u);
  // The template is a fallback only: whenever the file's own key definitions can be read, the new
  // file's keys must come from there.
  EXPECT_EQ(counts.at("keys_from"), kind.needs_template ? "template" : "file");
  // The records after the last page a cut file keeps are known lost only as far as what is left
  // of its indexes names them.
  if (kind.kind == Kind::cut_short) {
    EXPECT_LE(counts.at("lost").get<std::size_t>(), done.gone.size());
  } else {
    EXPECT_EQ(counts.at("lost").get<std::size_t>(), done.gone.size());
  }
  expect_sound(kRecovered);
#if !defined(_WIN32)
  // The stock sqlite3 shell (Debian's own SQLite) reads what this build's SQLite wrote.
  const std::string shell =
      std::string("sqlite3 '") + out + "' 'PRAGMA integrity_check; SELECT count(*) FROM records'";
  // The deleter closes the pipe on every way out of the test, a failed assertion included.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(shell.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string said;
  std::array<char, 256> chunk{};
  // fgets stores at most 255 characters and a terminating zero, so a longer line arrives in
  // several pieces that are joined here.
  while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe.get()) != nullptr) {
    said += chunk.data();
  }
  // The integrity check prints the single line "ok" for a sound database, then comes the count:
  // 2900 expected records read "ok\n2900\n". Where the shell is not installed the output is empty
  // and the test fails, not skips.
  EXPECT_EQ(said, "ok\n" + std::to_string(expected.size()) + "\n");
#endif

  // The operator's next steps: the recovered file in the damaged one's place, then a rebuild.
  fs::rename(out, file);
  const ProgramRun rebuild = run_qfix({"rebuild", tree()});
  EXPECT_EQ(rebuild.exit_code, 0) << rebuild.out << rebuild.err;
  expect_sound(kLiveHeader);
  expect_sound(kLiveDetail);
}

// The name of each case becomes the end of its test's name, so the names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, DamageTest,
                         ::testing::Values(Damage{"RecordsPage", Kind::records_page, false},
                                           // Nothing lost: the new file's index is made anew.
                                           Damage{"IndexPage", Kind::index_page, false},
                                           Damage{"KeyDefinitions", Kind::key_definitions, true},
                                           Damage{"FirstPage", Kind::first_page, true},
                                           Damage{"ScatteredPages", Kind::scattered, false},
                                           Damage{"CutShort", Kind::cut_short, false},
                                           Damage{"WriteAheadVersions", Kind::write_ahead_versions,
                                                  false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the wording of the text output where the records and an index are both damaged. Each
// expected line runs from the page number to the line's end, so a page must stand alone on its
// line under the right part, with the index named by its key number.
TEST_F(RecoverTest, ScatteredDamageNamesEachPartOfItsPages) {
  make_tree(300, 3000, 40);
  const std::string file = in_tree(kLiveDetail);
  const uint32_t records = middle_leaf_page(file, "records");
  const uint32_t index = middle_leaf_page(file, "records_key1");
  damage_page(file, records);
  damage_page(file, index);
  const ProgramRun check = run_qfix({"records", "check", file});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_THAT(check.out, HasSubstr("damaged: page " + std::to_string(records) + ", the records\n"));
  EXPECT_THAT(check.out,
              HasSubstr("damaged: page " + std::to_string(index) + ", the index of key 1\n"));
  EXPECT_THAT(check.out, HasSubstr("records on the damaged pages of the records: about "));
}

// A recovery that must be refused before it makes anything: the state set up beforehand, the
// template passed, and the words expected on standard error.
struct Refusal {
  const char* name;
  bool out_exists;          // something is at NEW already
  bool damage_keys;         // the key definitions are damaged
  // Use "" and not a null pointer for no template, because the test reads the first character to
  // decide whether to pass the option.
  const char* template_of;  // the template given, "" for none
  const char* message;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class RefusalTest : public RecoverTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, NothingIsMadeAndNothingChanged) {
  const Refusal& refusal = GetParam();
  make_tree();
  const std::string file = in_tree(kLiveDetail);
  if (refusal.damage_keys) {
    damage_page(file, root_page(file, "key_segments"));
  }
  const std::string out = in_tree(kRecovered);
  if (refusal.out_exists) {
    write_bytes(out, "the operator's own file");
  }
  // The digest comes after the deliberate damage, so it must match whatever state the case set up.
  const Digest before = digest_of(file);
  std::vector<std::string> args = {"records", "recover", file, "--out", out};
  if (*refusal.template_of != '\0') {
    args.push_back("--template");
    args.push_back(in_tree(refusal.template_of));
  }
  const ProgramRun run = run_qfix(args);
  EXPECT_EQ(run.exit_code, 2) << run.out;
  EXPECT_THAT(run.err, HasSubstr(refusal.message));
  EXPECT_TRUE(digest_of(file) == before);
  if (refusal.out_exists) {
    EXPECT_EQ(read_bytes(out), "the operator's own file");
  } else {
    EXPECT_FALSE(file_exists(out));
  }
  // The folder must hold just what was there before the run, so a temporary left by a refused
  // recovery fails the test too.
  std::vector<std::string> names = {"QHEAD.DBF", "QREP.DBF"};
  if (refusal.out_exists) {
    names.push_back("QREP.NEW");
  }
  EXPECT_EQ(names_in("DATA"), names);
}

// In the last case the file is undamaged and its own keys can be read, yet the template is still
// compared with them: a template that does not match is refused even where it would not be needed.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusalTest,
    ::testing::Values(
        Refusal{"NewFileExists", true, false, "", "something is at the new file's path already"},
        Refusal{"KeysDamagedNoTemplate", false, true, "", "its key definitions are damaged"},
        Refusal{"TemplateOfOtherKeys", false, false, kHeaderTemplate,
                "the template's record length or keys are not the file's own"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecoverTest, ARecordThatBreaksAUniqueKeyIsLeftOutAndNamed) {
  const std::string file = (dir.path() / "UNIQUE.DBF").string();
  ASSERT_EQ(run_qfix({"records", "create", file, "--length", "8", "--key", "0:4:uint"}).exit_code,
            0);
  std::string raw;
  // For n = 2 the record is the bytes 02 00 00 00 and "rec2", dumped as 0200000072656332. The
  // braces build the string from single characters, so the zero bytes stay in it; a plain C string
  // would end at the first one.
  for (uint32_t n = 1; n <= 5; ++n) {
    raw += std::string{static_cast<char>(n), 0, 0, 0, 'r', 'e', 'c', static_cast<char>('0' + n)};
  }
  write_bytes((dir.path() / "raw").string(), raw);
  ASSERT_EQ(run_qfix({"records", "load", file, (dir.path() / "raw").string()}).exit_code, 0);
  // By hand, past the record manager: the unique index gone, a sixth record with the value of
  // the second.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The index must go first, or its uniqueness would reject the insert. The third column holds the
  // key with its most significant byte first: the record starts with 02 00 00 00, a little-endian
  // 2, and its key is 00000002, the same as that of the record at position 2.
  ASSERT_EQ(sqlite3_exec(db,
                         "DROP INDEX records_key0; INSERT INTO records VALUES "
                         "(6, x'0200000064757030', x'00000002')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // Closed before the program opens the file, so that this connection holds nothing on it.
  sqlite3_close(db);
  EXPECT_EQ(run_qfix({"records", "check", file}).exit_code, 1);

  const std::string out = (dir.path() / "UNIQUE.NEW").string();
  const ProgramRun run = run_qfix({"records", "recover", file, "--out", out});
  // A left-out record does not make the recovery fail; it is named by its position instead. Of two
  // records with one key the earlier stays: position 2 is kept and position 6 left out, and the
  // dump below shows the original "rec2" bytes.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("5 records recovered"));
  EXPECT_THAT(run.out, HasSubstr("would break a unique key: 1 record (stored positions 6)"));
  EXPECT_EQ(run_qfix({"records", "check", out}).exit_code, 0);
  const ProgramRun dumped = run_qfix({"records", "dump", out});
  EXPECT_EQ(dumped.out,
            "0100000072656331\n0200000072656332\n0300000072656333\n"
            "0400000072656334\n0500000072656335\n");
}

class TreeRecoverTest : public RecoverTest {
 protected:
  // Asks the program itself for the sessions kept for the tree, so the tests see what an operator
  // could restore.
  json sessions() const {
    const ProgramRun list = run_qfix({"restore", tree(), "--list", "--json"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    return json::parse(list.out);
  }
};

TEST_F(TreeRecoverTest, TheDamagedFileIsReplacedAndKeptAndARebuildFollows) {
  make_tree(300, 3000, 40);
  const std::string file = in_tree(kLiveDetail);
  const std::vector<std::string> before = dump(kLiveDetail);
  const Done done = damage(file, Kind::records_page);
  // Both files are read after the damage: the sound header file must come through unchanged, and
  // the kept copy and the restored file must equal the damaged bytes.
  const std::string header = read_bytes(in_tree(kLiveHeader));
  const std::string damaged = read_bytes(file);
  // The recovered file takes the place of the damaged one with its mode.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // What a recovery, a restore and the record manager's recovery that were stopped left; the
  // next command that claims the tree removes them.
  for (const char* leftover : {".recover-Ab12Cd.qfix-new", ".restore-Xy34Zw.qfix-new",
                               ".recover-Ab12Cd.qfix-new.recovering-Qq56Rr.qfix-new",
                               ".load-Ab12Cd.qfix-new-journal_123_456"}) {
    write_bytes(file + leftover, "a stopped command's temporary");
  }

  const ProgramRun run = run_qfix({"recover", tree()});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("QHEAD.DBF: sound"));
  EXPECT_THAT(run.out, HasSubstr("QREP.DBF: damaged (page " + std::to_string(done.pages[0].first)));
  EXPECT_THAT(run.out, HasSubstr("a rebuild should follow"));
  EXPECT_EQ(read_bytes(in_tree(kLiveHeader)), header);
  expect_sound(kLiveDetail);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!done.gone.contains(static_cast<int64_t>(i + 1))) {
      expected.push_back(before[i]);
    }
  }
  EXPECT_EQ(dump(kLiveDetail), expected);
  EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF"}));
#if !defined(_WIN32)
  EXPECT_EQ(file_mode(file), 0640u);
#endif

  // The damaged file is kept, and can be had back.
  const json list = sessions();
  // One session with one file: only the damaged file was replaced, so only it is kept, not the
  // sound header file.
  ASSERT_EQ(list.at("sessions").size(), 1u) << list;
  const json& session = list.at("sessions")[0];
  EXPECT_EQ(session.at("command"), "recover");
  ASSERT_EQ(session.at("files").size(), 1u);
  EXPECT_EQ(session.at("files")[0].at("name"), "QREP.DBF");
  const fs::path kept =
      fs::path(list.at("backup_folder").get<std::string>()) / session.at("name").get<std::string>();
  EXPECT_EQ(read_bytes((kept / "QREP.DBF").string()), damaged);

  const ProgramRun rebuild = run_qfix({"rebuild", tree()});
  EXPECT_EQ(rebuild.exit_code, 0) << rebuild.out << rebuild.err;

  // The session is given by the name read before the rebuild, so the result does not depend on
  // what the rebuild itself keeps. Restoring undoes both the recovery and the rebuild for this
  // file.
  const ProgramRun restore = run_qfix({"restore", tree(), session.at("name").get<std::string>()});
  EXPECT_EQ(restore.exit_code, 0) << restore.err;
  EXPECT_EQ(read_bytes(file), damaged);
}

// What is no record file at a live file's path is named so and left as it is: a sound database
// of another application would otherwise be replaced by an empty record file.
TEST_F(TreeRecoverTest, WhatIsNoRecordFileIsLeftAsItIs) {
  struct Case {
    const char* name;
    bool directory;  // else a sound SQLite database without a record file's tables
    const char* says;
  };
  const Case cases[] = {
      {"another application's database", false,
       "not a record file: a sound SQLite database with neither records nor key definitions"},
      {"a directory", true, "a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree(20, 100, 0);
    const std::string file = in_tree(kLiveDetail);
    // With the live file still there, sqlite3_open would open it instead of creating a new
    // database at the path.
    fs::remove(file);
    if (c.directory) {
      fs::create_directory(file);
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE notes (text); INSERT INTO notes VALUES ('mine')",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }
    // A directory has no content to digest; the empty value is a filler and is not compared.
    const Digest before = c.directory ? Digest{} : digest_of(file);
    // Recovering the tree and recovering the single file must both refuse with the same words. The
    // second command runs on what the first left, which is checked to be unchanged.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"recover", tree()},
          std::vector<std::string>{"records", "recover", file, "--out", in_tree(kRecovered)}}) {
      SCOPED_TRACE(args[0]);
      const ProgramRun run = run_qfix(args);
      EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
      EXPECT_THAT(run.err, HasSubstr(file + ": " + c.says));
      EXPECT_EQ(fs::is_directory(file), c.directory);
      if (!c.directory) {
        EXPECT_TRUE(digest_of(file) == before);
      }
      EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF"}));
    }
    // The backup folder may be absent or empty but must hold no session. The existence test comes
    // first, so an absent folder is not listed.
    EXPECT_FALSE(fs::exists(in_tree("BACKUP")) && !names_in("BACKUP").empty());
  }
}

TEST_F(TreeRecoverTest, WithRebuildTheRebuildIsRun) {
  make_tree(300, 3000, 40);
  // Damaged key definitions make the recovery depend on a template. None is given on the command
  // line, so the tree's recovery has to find one itself, as `keys_from` shows below.
  damage(in_tree(kLiveHeader), Kind::key_definitions);
  const ProgramRun run = run_qfix({"recover", tree(), "--rebuild", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json result = json::parse(run.out);
  EXPECT_TRUE(result.at("sound").get<bool>());
  EXPECT_EQ(result.at("files")[0].at("state"), "damaged");
  EXPECT_EQ(result.at("files")[0].at("keys_from"), "template");
  EXPECT_EQ(result.at("files")[1].at("state"), "sound");
  EXPECT_TRUE(result.at("rebuild").at("completed").get<bool>()) << run.out;
  EXPECT_THAT(report(), HasSubstr("report complete"));
  expect_sound(kLiveHeader);
  expect_sound(kLiveDetail);
}

// What differs between two runs of the same rebuild in two trees: the tree's path, and the times
// and session names, which are digits "HH:MM:SS" and "YYYYMMDD-HHMMSS[-N]". Each as a word.
std::string run_independent(std::string text, const std::string& tree) {
  // Searches again from the start after each replacement until the path is gone. The path must not
  // be empty, since an empty string is found every time and the loop would not end.
  for (std::size_t at; (at = text.find(tree)) != std::string::npos;) {
    text.replace(at, tree.size(), "TREE");
  }
  // The length is tested first, so a true result also proves that the position just after the
  // digits is within the text or at its end. The compare calls below rely on it: they accept a
  // start at the end but throw for one beyond it.
  const auto digits = [&text](std::size_t at, std::size_t count) {
    return at + count <= text.size() &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + count),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // "01:02:03" is 8 characters and becomes TIME. A session name is 8 digits, a hyphen and 6
    // digits, 15 characters, and becomes SESSION together with a numeric suffix such as "-12". A
    // hyphen not followed by a digit is left for the next round and copied.
    if (digits(at, 2) && text.compare(at + 2, 1, ":") == 0 && digits(at + 3, 2) &&
        text.compare(at + 5, 1, ":") == 0 && digits(at + 6, 2)) {
      out += "TIME";
      at += 8;
    } else if (digits(at, 8) && text.compare(at + 8, 1, "-") == 0 && digits(at + 9, 6)) {
      out += "SESSION";
      at += 15;
      if (text.compare(at, 1, "-") == 0 && digits(at + 1, 1)) {
        for (++at; digits(at, 1); ++at) {
        }
      }
    } else {
      out += text[at++];
    }
  }
  return out;
}

// Goes down through arrays and objects and rewrites each string in them. Iterating over an object
// visits its values, so the keys stay as they are, and so do numbers, booleans and null. The
// argument is a copy; the caller's value does not change.
json run_independent(json value, const std::string& tree) {
  if (value.is_string()) {
    return run_independent(value.get<std::string>(), tree);
  }
  if (value.is_structured()) {
    for (json& element : value) {
      element = run_independent(element, tree);
    }
  }
  return value;
}

// `recover --rebuild` says of its rebuild what `qfix rebuild` says of the same tree: on standard
// error the same, and on standard output, after the files and "rebuilding", the same lines, or in
// its JSON object the rebuild's object (the error object for a module that cannot start). Its
// exit status is 1 for a rebuild that fails.
TEST_F(TreeRecoverTest, WithRebuildTheRebuildSaysWhatARebuildSays) {
  struct Case {
    const char* name;
    const char* removed;  // from the tree before, if anything
    int rebuild_exit;
  };
  const Case cases[] = {
      {"completed", nullptr, 0},
      {"not completed: no template", kDetailTemplate, 1},
      {"the module cannot start", "MODULES/QFIX/QFIX.L03", 2},
  };
  // `fresh` is the untouched original of a case. The tree and `alone` are both made anew from it
  // before each output form, so the two commands start from equal trees and the text run cannot
  // influence the JSON run.
  const std::string fresh = (dir.path() / "fresh").string();
  const std::string alone = (dir.path() / "alone").string();
  for (const Case& c : cases) {
    make_tree(300, 3000, 40);
    if (c.removed != nullptr) {
      fs::remove(in_tree(c.removed));
    }
    fs::remove_all(fresh);
    fs::copy(tree(), fresh, fs::copy_options::recursive);
    for (const bool as_json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (as_json ? ", --json" : ""));
      for (const std::string& copy : {tree(), alone}) {
        fs::remove_all(copy);
        fs::copy(fresh, copy, fs::copy_options::recursive);
      }
      std::vector<std::string> rebuild = {"rebuild", alone};
      std::vector<std::string> recover = {"recover", tree(), "--rebuild"};
      if (as_json) {
        rebuild.push_back("--json");
        recover.push_back("--json");
      }
      const ProgramRun rebuilt = run_qfix(rebuild);
      ASSERT_EQ(rebuilt.exit_code, c.rebuild_exit) << rebuilt.out << rebuilt.err;
      const ProgramRun run = run_qfix(recover);
      // A rebuild's 0 stays 0, while its 1 and its 2 both become 1 here.
      EXPECT_EQ(run.exit_code, c.rebuild_exit == 0 ? 0 : 1) << run.out << run.err;
      EXPECT_EQ(run_independent(run.err, tree()), run_independent(rebuilt.err, alone));
      if (as_json) {
        const json result = json::parse(run.out);
        EXPECT_EQ(result.at("exit_status"), run.exit_code);
        // Soundness is about the live files, not the rebuild, so it is true also in the cases
        // where the rebuild fails.
        EXPECT_TRUE(result.at("sound").get<bool>());
        EXPECT_EQ(run_independent(result.at("rebuild"), tree()),
                  run_independent(json::parse(rebuilt.out), alone));
      } else {
        const std::string files = "qfix: QHEAD.DBF: sound\nqfix: QREP.DBF: sound\n";
        EXPECT_EQ(run_independent(run.out, tree()),
                  files + "qfix: rebuilding TREE\n" + run_independent(rebuilt.out, alone) +
                      "qfix: every live file is sound; nothing was recovered\n");
      }
    }
  }
}

TEST_F(TreeRecoverTest, RefusedWhenSessionBackupsAreOff) {
  make_tree(300, 3000, 40);
  // Keeping 0 sessions turns the backups off. The damaged file could then not be kept before being
  // replaced, so the recovery refuses and leaves it in place.
  set_config_value(in_tree("qfix.toml"), "keep", "0");
  damage(in_tree(kLiveDetail), Kind::records_page);
  const LiveFiles before = live();
  const ProgramRun refused = run_qfix({"recover", tree()});
  EXPECT_EQ(refused.exit_code, 2) << refused.out;
  EXPECT_THAT(refused.err, HasSubstr("session backups are off"));
  const LiveFiles after = live();
  EXPECT_TRUE(after.header == before.header);
  EXPECT_TRUE(after.detail == before.detail);
  EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF"}));
}

TEST_F(TreeRecoverTest, ASoundTreeIsLeftAsItIs) {
  make_tree();
  const LiveFiles before = live();
  const ProgramRun run = run_qfix({"recover", tree()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("nothing was recovered"));
  expect_live(before);
  // With nothing replaced there is nothing to keep, so no session may appear.
  EXPECT_TRUE(sessions().at("sessions").empty());
}

TEST_F(TreeRecoverTest, RefusedWhileTheTreeIsClaimed) {
  make_tree(300, 3000, 40);
  damage(in_tree(kLiveDetail), Kind::records_page);
  const LiveFiles before = live();
  // The lock file as a run of the module leaves it, its process number first.
  const std::string lock_file = in_tree("MODULES/QFIX/TEMP/QFIX.LCK");
  fs::create_directories(in_tree("MODULES/QFIX/TEMP"));
  // The refusal quotes the number written in the lock file, so 4242 in the message shows that it
  // was read from there.
  write_bytes(lock_file, "4242       \n");
  {
    // The lock is held only inside this block, so it is released before the session list is asked
    // for below.
    const HeldLock run(lock_file);
    const ProgramRun refused = run_qfix({"recover", tree()});
    EXPECT_EQ(refused.exit_code, 1) << refused.out;
    EXPECT_THAT(refused.err,
                HasSubstr("in use by another run (process 4242); nothing was recovered"));
  }
  const LiveFiles after = live();
  EXPECT_TRUE(after.header == before.header);
  EXPECT_TRUE(after.detail == before.detail);
  EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF"}));
  EXPECT_TRUE(sessions().at("sessions").empty());
}

}  // namespace
