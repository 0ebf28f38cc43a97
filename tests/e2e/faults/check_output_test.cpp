// What `qfix records check` and `qfix records stat` say of a damaged live record file, line by
// line: one summary whose counts agree with the lines below it, a line for each damaged range
// with the part of the file it belongs to and SQLite's messages under it, and for stat what
// can still be read, pointing at the check.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/e2e/faults/fault_tree.h"

namespace check_output {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr uint32_t kPage = 4096;

// A damage done to the detail file; gives the page it concerns (0 for none).
using DamageFn = std::function<uint32_t(const std::string& file)>;

struct Case {
  const char* name;
  DamageFn damage;
  // Each line of the check's output, as a regular expression: {file} is the file's path, {page}
  // the page the damage gives.
  std::vector<std::string> check;
  int stat_exit;
  std::vector<std::string> stat;  // the lines of stat's standard output
  const char* stat_error;         // a part of its standard error, "" for none
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Every line of `out` matches the pattern of its place, and there are as many.
void expect_lines(const std::string& out, const std::vector<std::string>& patterns,
                  const std::string& file, uint32_t page) {
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), patterns.size()) << out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string pattern = std::regex_replace(patterns[i], std::regex(R"(\{file\})"), escaped(file));
    pattern = std::regex_replace(pattern, std::regex(R"(\{page\})"), std::to_string(page));
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(pattern)))
        << "line " << i << ": " << lines[i] << "\n  is not: " << pattern << "\n"
        << out;
  }
}

void run_sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

uint32_t first_free_list_trunk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(32);
  unsigned char bytes[4] = {};
  in.read(reinterpret_cast<char*>(bytes), 4);
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The damages, each as the tests of this folder do them.
uint32_t records_leaf(const std::string& file) {
  const uint32_t page = middle_leaf_page(file, "records");
  damage_page(file, page);
  return page;
}
uint32_t records_root(const std::string& file) {
  const uint32_t page = root_page(file, "records");
  damage_page(file, page);
  return page;
}
uint32_t every_index(const std::string& file) {
  for (const char* index : {"records_key0", "records_key1", "records_key2"}) {
    damage_page(file, middle_leaf_page(file, index));
  }
  return 0;
}
uint32_t key_definitions(const std::string& file) {
  const uint32_t page = root_page(file, "key_segments");
  damage_page(file, page);
  return page;
}
uint32_t first_page(const std::string& file) {
  damage_page(file, 1);
  return 1;
}
// Records taken away by hand leave pages on the free list, whose first trunk is then damaged.
uint32_t free_list_trunk(const std::string& file) {
  run_sql(file, "DELETE FROM records WHERE seq > 2000");
  const uint32_t page = first_free_list_trunk(file);
  EXPECT_NE(page, 0u);
  damage_page(file, page);
  return page;
}
uint32_t cut_short(const std::string& file) {
  fs::resize_file(file, fs::file_size(file) / kPage * 3 / 5 * kPage);
  return 0;
}

const char* const kRecover =
    "  'qfix records recover' copies every record still readable into a new file";
const char* const kRecoverWithTemplate =
    "  'qfix records recover' copies every record still readable into a new file \\(give it "
    "--template: the key definitions cannot be read\\)";
const char* const kMalformed = "database disk image is malformed";
const char* const kPageUnusable =
    "    SQLite: Page {page}: btreeInitPage\\(\\) returns error code 11";
const std::vector<std::string> kStatSound = {"{file}",    "record length: 498", "records: \\d+",
                                             "key 0: .+", "key 1: .+",          "key 2: .+"};
const char* const kStatPointer = "' names where";

class CheckOutputTest : public FaultTreeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CheckOutputTest, CheckAndStatSayWhatIsDamagedAndWhatCanBeRead) {
  const Case& c = GetParam();
  make_tree(300, 3000, 40);
  const std::string file = in_tree(kLiveDetail);
  const uint32_t page = c.damage(file);

  const ProgramRun check = run_qfix({"records", "check", file});
  EXPECT_EQ(check.exit_code, 1) << check.out << check.err;
  expect_lines(check.out, c.check, file, page);

  // The JSON carries the same: a range for each part, SQLite's messages under it, and as many
  // other faults as the text counts.
  const ProgramRun as_json = run_qfix({"records", "check", file, "--json"});
  EXPECT_EQ(as_json.exit_code, 1);
  const json found = json::parse(as_json.out);
  EXPECT_FALSE(found.at("sound").get<bool>());
  std::smatch other;
  const std::string summary = lines_of(check.out).at(0);
  const std::size_t others =
      std::regex_search(summary, other, std::regex(R"((\d+) (other )?fault)"))
          ? std::stoul(other[1].str())
          : 0;
  EXPECT_EQ(found.at("faults").size(), others) << as_json.out;
  std::size_t in_json = 0;
  for (const json& range : found.at("damaged_pages")) {
    in_json += range.at("sqlite").size();
  }
  std::size_t in_text = 0;
  for (const std::string& line : lines_of(check.out)) {
    std::smatch more;
    if (line.starts_with("    SQLite: ")) {
      ++in_text;
    } else if (std::regex_match(line, more, std::regex(R"(    \.\.\. and (\d+) more .*)"))) {
      in_text += std::stoul(more[1].str());
    }
  }
  EXPECT_EQ(in_json, in_text) << as_json.out;

  const ProgramRun stat = run_qfix({"records", "stat", file});
  EXPECT_EQ(stat.exit_code, c.stat_exit) << stat.out << stat.err;
  expect_lines(stat.out, c.stat, file, page);
  EXPECT_THAT(stat.err, HasSubstr(c.stat_error));
}

INSTANTIATE_TEST_SUITE_P(
    Damages, CheckOutputTest,
    ::testing::Values(
        Case{"RecordsLeaf",
             records_leaf,
             {"{file}: damaged in 1 place \\(1 page\\), 2 other faults",
              "  damaged: page {page}, the records", kPageUnusable,
              std::string("  reading the records in stored order failed after record \\d+: ") +
                  kMalformed,
              std::string("  checking key 1 failed: ") + kMalformed,
              "  records on the damaged pages of the records: about \\d+", kRecover},
             0,
             kStatSound,
             ""},
        // Below a damaged root the pages of the records are in no tree any more: one fault.
        Case{"RecordsRoot",
             records_root,
             {"{file}: damaged in 1 place \\(1 page\\), 3 other faults",
              "  damaged: page {page}, the records", kPageUnusable,
              std::string("  reading the records in stored order failed at once: ") + kMalformed,
              std::string("  checking key 1 failed: ") + kMalformed,
              "  unused: \\d+ pages \\(.+\\) that no intact page leads to, below a damaged page",
              "  records on the damaged pages of the records: about \\d+", kRecover},
             0,
             kStatSound,
             ""},
        // The record manager counts through an index: stat counts in stored order instead.
        Case{"EveryIndex",
             every_index,
             {"{file}: damaged in 3 places \\(3 pages\\)",
              "  damaged: page \\d+, the index of key \\d", "    SQLite: Page \\d+: .+",
              "  damaged: page \\d+, the index of key \\d", "    SQLite: Page \\d+: .+",
              "  damaged: page \\d+, the index of key \\d", "    SQLite: Page \\d+: .+",
              "  no record was on the damaged pages", kRecover},
             2,
             {"{file}", "record length: 498", "records: \\d+, read in stored order", "key 0: .+",
              "key 1: .+", "key 2: .+"},
             kStatPointer},
        Case{"KeyDefinitions",
             key_definitions,
             {"{file}: damaged in 1 place \\(1 page\\), 1 other fault",
              "  damaged: page {page}, the key definitions", kPageUnusable,
              std::string("  I/O error or damaged file: ") + kMalformed, kRecoverWithTemplate},
             2,
             {"{file}", "record length: 498", "records: \\d+, read in stored order",
              std::string("keys: cannot be read \\(") + kMalformed + "\\)"},
             kStatPointer},
        Case{"FirstPage",
             first_page,
             {"{file}: damaged in 1 place \\(1 page\\), 1 other fault",
              "  damaged: page 1, the file header", "  not a record file: file is not a database",
              kRecoverWithTemplate},
             2,
             {},
             "not a record file; 'qfix records check "},
        Case{"FreeListTrunk",
             free_list_trunk,
             {"{file}: damaged in 1 place \\(1 page\\), 1 other fault",
              "  damaged: page {page}, the free list",
              "    SQLite: Main freelist: freelist leaf count too big on page {page}",
              "    SQLite: Main freelist: invalid page number -1",
              "  unused: \\d+ pages \\(.+\\) that no intact page leads to, below a damaged page",
              "  no record was on the damaged pages", kRecover},
             0,
             kStatSound,
             ""},
        // The pages it lacks, of every part, are one range.
        Case{"CutShort",
             cut_short,
             {"{file}: damaged in 1 place \\(\\d+ pages\\), 1 other fault",
              "  damaged: pages (\\d+)-\\d+, missing: the file ends after page \\d+ \\(of the "
              "(records|index of key \\d)(, the (records|index of key \\d))* and the "
              "(records|index of key \\d)\\)",
              "    SQLite: On tree page \\d+ cell \\d+: invalid page number \\d+",
              "    SQLite: On tree page \\d+ cell \\d+: invalid page number \\d+",
              "    SQLite: On tree page \\d+ cell \\d+: invalid page number \\d+",
              "    \\.\\.\\. and \\d+ more of SQLite's messages \\(--verbose lists them\\)",
              std::string("  I/O error or damaged file: ") + kMalformed,
              "  cut short: it ends after page \\d+ of \\d+",
              "  records on the damaged pages of the records: about \\d+", kRecover},
             2,
             {"{file}", "record length: 498",
              std::string("records: cannot all be read \\(") + kMalformed +
                  "\\); \\d+ records read in stored order before that",
              "key 0: .+", "key 1: .+", "key 2: .+"},
             kStatPointer}),
    [](const auto& info) { return std::string(info.param.name); });

// --verbose lists every message of SQLite's, the unused pages' too, each under its line; the
// counts of the summary stay the same.
class CheckVerboseTest : public FaultTreeTest {};

TEST_F(CheckVerboseTest, VerboseListsEveryMessageOfSQLiteUnderItsLine) {
  make_tree(300, 3000, 40);
  const std::string file = in_tree(kLiveDetail);
  records_root(file);
  const ProgramRun brief = run_qfix({"records", "check", file});
  const ProgramRun verbose = run_qfix({"records", "check", file, "--verbose"});
  EXPECT_EQ(verbose.exit_code, 1);
  const std::vector<std::string> lines = lines_of(verbose.out);
  ASSERT_GT(lines.size(), 8u) << verbose.out;
  EXPECT_EQ(lines[0], lines_of(brief.out).at(0));
  const auto unused = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("  unused: ");
  });
  ASSERT_NE(unused, lines.end()) << verbose.out;
  std::smatch count;
  ASSERT_TRUE(std::regex_search(*unused, count, std::regex(R"(unused: (\d+) pages)")));
  const auto listed = std::count_if(unused + 1, lines.end(), [](const std::string& line) {
    return std::regex_match(line, std::regex(R"(    SQLite: Page \d+ is never used)"));
  });
  EXPECT_EQ(static_cast<std::size_t>(listed), std::stoul(count[1].str())) << verbose.out;
  EXPECT_THAT(verbose.out, Not(HasSubstr("--verbose lists them")));
}

}  // namespace
}  // namespace check_output
