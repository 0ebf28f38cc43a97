// `qfix rebuild --dry-run`: what it says a rebuild would carry and drop is what the rebuild run
// after it carries and drops, and it changes nothing in the tree.
#include <gmock/gmock.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/records/layout.h"
#include "platform/records/record_file.h"
#include "tests/e2e/host/host_tree.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Record = std::vector<uint8_t>;

#if defined(_WIN32)
constexpr bool kLinks = false;
constexpr bool kModesHeeded = false;  // by qfix.exe under Wine
void give_to_nobody(const std::filesystem::path&, const std::filesystem::path&) {}
#else
constexpr bool kLinks = true;
constexpr bool kModesHeeded = true;
// As root, makes the tree and all in it nobody's, and lets nobody reach it through `folder`:
// the program run by root then works in it as nobody, whom its modes keep out.
void give_to_nobody(const std::filesystem::path& folder, const std::filesystem::path& tree) {
  if (::geteuid() != 0) {
    return;
  }
  constexpr uid_t kNobody = 65534;
  std::filesystem::permissions(folder, std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  ASSERT_EQ(::lchown(tree.c_str(), kNobody, kNobody), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
}
#endif

uint32_t leading_value(const Record& record) {
  return static_cast<uint32_t>(record[0]) | static_cast<uint32_t>(record[1]) << 8 |
         static_cast<uint32_t>(record[2]) << 16 | static_cast<uint32_t>(record[3]) << 24;
}

// The number written right after `label` in `text`; -1 when the label is not there.
long long number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) {
    return -1;
  }
  return std::stoll(text.substr(at + label.size()));
}

// What a real rebuild said of its run: its summary lines and the record counts after it.
struct RebuildFigures {
  int exit_code = -1;
  long long headers_read = -1;
  long long details_read = -1;
  long long details_before = -1;
  long long details_after = -1;
  long long dropped = -1;
};

class RebuildPreviewTest : public HostTreeTest {
 protected:
  std::string live(const std::string& name) const { return in_tree("DATA/" + name); }

  ProgramRun dry_run(bool json) {
    std::vector<std::string> args = {"rebuild", "--dry-run", tree()};
    if (json) {
      args.push_back("--json");
    }
    return run_qfix(args);
  }

  nlohmann::json preview() {
    const ProgramRun run = dry_run(true);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(nlohmann::json::accept(run.out)) << run.out;
    return nlohmann::json::accept(run.out) ? nlohmann::json::parse(run.out) : nlohmann::json();
  }

  RebuildFigures rebuild() {
    const ProgramRun run = run_qfix({"rebuild", tree()});
    RebuildFigures figures;
    figures.exit_code = run.exit_code;
    figures.headers_read = number_after(run.out, "\n  QHEAD records read: ");
    figures.details_read = number_after(run.out, "\n  QREP records read: ");
    // "QREP.DBF: 312 -> 300 records (12 orphan detail records dropped)", "... 1 record (1 ...)"
    const std::size_t line = run.out.find("\nQREP.DBF: ");
    if (line != std::string::npos) {
      const std::string counts = run.out.substr(line, run.out.find('\n', line + 1) - line);
      figures.details_before = number_after(counts, "QREP.DBF: ");
      figures.details_after = number_after(counts, " -> ");
      figures.dropped = number_after(counts, " (");
    }
    return figures;
  }

  // Every file and directory of the tree, with the bytes of each file.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree())) {
      const std::string name = std::filesystem::relative(entry.path(), tree()).string();
      entries[name] = entry.is_regular_file() ? read_bytes(entry.path().string()) : "<dir>";
    }
    return entries;
  }

  static std::vector<Record> records_of(const std::string& path) {
    records::RecordFile::Opened opened = records::RecordFile::open(path);
    EXPECT_EQ(opened.status, records::Status::ok) << path;
    std::vector<Record> found;
    if (opened.status != records::Status::ok) {
      return found;
    }
    Record record(opened.file->layout().record_length);
    for (records::Status status = opened.file->step_first(record); status == records::Status::ok;
         status = opened.file->step_next(record)) {
      found.push_back(record);
    }
    return found;
  }

  // Writes the record file at `path` anew with `layout` and `records`, in their order.
  static void rewrite(const std::string& path, const records::Layout& layout,
                      const std::vector<Record>& records) {
    std::filesystem::remove(path);
    ASSERT_EQ(records::create_record_file(path, layout), records::Status::ok) << path;
    records::RecordFile::Opened opened = records::RecordFile::open(path);
    ASSERT_EQ(opened.status, records::Status::ok) << path;
    for (const Record& record : records) {
      ASSERT_EQ(opened.file->insert(record), records::Status::ok) << path;
    }
    ASSERT_EQ(opened.file->close(), records::Status::ok) << path;
  }

  // Writes the live file `name` anew with `layout` and `records`, and its template with
  // `layout` and no records: a tree whose files were made so, which a rebuild keeps so.
  void rewrite_with_template(const std::string& name, const records::Layout& layout,
                             const std::vector<Record>& records) const {
    rewrite(live(name), layout, records);
    rewrite(in_tree("MODULES/QFIX/EMPTY/" + name), layout, {});
  }

  static records::Layout layout_of(const std::string& path) {
    records::RecordFile::Opened opened = records::RecordFile::open(path);
    EXPECT_EQ(opened.status, records::Status::ok) << path;
    return opened.status == records::Status::ok ? opened.file->layout() : records::Layout{};
  }

  // The detail records whose leading value no header has, by leading value.
  std::map<uint32_t, uint64_t> headerless_details() const {
    std::set<uint32_t> headers;
    for (const Record& header : records_of(live("QHEAD.DBF"))) {
      headers.insert(leading_value(header));
    }
    std::map<uint32_t, uint64_t> orphans;
    for (const Record& detail : records_of(live("QREP.DBF"))) {
      if (!headers.contains(leading_value(detail))) {
        ++orphans[leading_value(detail)];
      }
    }
    return orphans;
  }
};

// The groups as the preview lists them: largest first, equal sizes by rising leading value.
nlohmann::json sorted_groups(const std::map<uint32_t, uint64_t>& groups) {
  std::vector<std::pair<uint32_t, uint64_t>> sorted(groups.begin(), groups.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  nlohmann::json list = nlohmann::json::array();
  for (const auto& group : sorted) {
    list.push_back({{"leading_value", group.first}, {"records", group.second}});
  }
  return list;
}

uint64_t group_sum(const nlohmann::json& groups) {
  uint64_t sum = 0;
  for (const nlohmann::json& group : groups) {
    sum += group.at("records").get<uint64_t>();
  }
  return sum;
}

// Seeded trees of every shape: what the dry run says agrees with the files read independently
// and with the rebuild that follows; the dry run itself leaves every file as it was.
TEST_F(RebuildPreviewTest, TheDryRunForetellsTheRebuildAndChangesNothing) {
  struct Case {
    const char* name;
    int headers, details, orphans;
  };
  const Case cases[] = {
      {"orphans in more groups than the text lists", 40, 300, 70},
      {"no orphans", 40, 300, 0},
      {"an empty detail file", 40, 0, 0},
      {"no headers: every detail an orphan", 0, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree(c.headers, c.details, c.orphans);
    // A journal made for a file that was at the live path before: a writer's open removes it,
    // a reader's leaves everything as it is.
    write_bytes(live("QREP.DBF") + "-journal_1_2", "the journal of a file that is gone");
    const auto before = snapshot();
    const std::string header_identity = file_identity(live("QHEAD.DBF"));
    const std::string detail_identity = file_identity(live("QREP.DBF"));
    const nlohmann::json json = preview();
    const ProgramRun text = dry_run(false);
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(file_identity(live("QHEAD.DBF")), header_identity);
    EXPECT_EQ(file_identity(live("QREP.DBF")), detail_identity);

    const auto headerless = headerless_details();
    const uint64_t headers = records_of(live("QHEAD.DBF")).size();
    const uint64_t details = records_of(live("QREP.DBF")).size();
    uint64_t orphans = 0;
    for (const auto& group : headerless) {
      orphans += group.second;
    }
    EXPECT_EQ(json.value("header_file", ""), live("QHEAD.DBF"));
    EXPECT_EQ(json.value("detail_file", ""), live("QREP.DBF"));
    EXPECT_EQ(json.value("headers", -1), static_cast<long long>(headers));
    EXPECT_EQ(json.value("details", -1), static_cast<long long>(details));
    EXPECT_EQ(json.value("orphans", -1), static_cast<long long>(orphans));
    EXPECT_EQ(json.value("details_carried", -1), static_cast<long long>(details - orphans));
    EXPECT_EQ(json.value("repeated_header_values", -1), 0);
    EXPECT_EQ(json.value("orphan_groups", nlohmann::json()), sorted_groups(headerless));
    EXPECT_EQ(group_sum(json.value("orphan_groups", nlohmann::json::array())), orphans);

    // The text carries the same figures, and the first 20 groups.
    EXPECT_THAT(text.out, HasSubstr("  QHEAD.DBF: " + std::to_string(headers) + " header records" +
                                    ", all carried (" + live("QHEAD.DBF") + ")\n"));
    const std::string dropped =
        orphans == 0 ? std::string("no orphans") : std::to_string(orphans) + " orphans dropped";
    EXPECT_THAT(text.out, HasSubstr("  QREP.DBF: " + std::to_string(details) + " detail records, " +
                                    std::to_string(details - orphans) + " carried, " + dropped +
                                    " (" + live("QREP.DBF") + ")\n"));
    std::string groups_text;
    const nlohmann::json groups = sorted_groups(headerless);
    for (std::size_t i = 0; i < groups.size() && i < 20; ++i) {
      const uint64_t records = groups[i]["records"];
      groups_text += "    " + std::to_string(groups[i]["leading_value"].get<uint32_t>()) + ": " +
                     std::to_string(records) +
                     (records == 1 ? " orphan record\n" : " orphan records\n");
    }
    if (groups.size() > 20) {
      groups_text += "    ... and " + std::to_string(groups.size() - 20) +
                     " more values (--json lists them all)\n";
    }
    if (orphans == 0) {
      EXPECT_THAT(text.out, Not(HasSubstr("orphans by leading value")));
    } else {
      EXPECT_THAT(text.out,
                  HasSubstr("  orphans by leading value, largest groups first:\n" + groups_text));
    }

    std::filesystem::remove(live("QREP.DBF") + "-journal_1_2");
    const RebuildFigures rebuilt = rebuild();
    EXPECT_EQ(rebuilt.exit_code, 0);
    EXPECT_EQ(rebuilt.headers_read, json.value("headers", -1));
    EXPECT_EQ(rebuilt.details_read, json.value("details_carried", -1));
    EXPECT_EQ(rebuilt.details_before, json.value("details", -1));
    EXPECT_EQ(rebuilt.details_after, json.value("details_carried", -1));
    EXPECT_EQ(rebuilt.dropped, json.value("orphans", -1));
    EXPECT_EQ(records_of(live("QREP.DBF")).size(), json.value("details_carried", 0u));
  }
}

// The figures a dry run gave for a tree of seeded records made odd, written down from it: no
// change to how the dry run reads may move them.
struct Pinned {
  long long headers, details, carried, orphans;
  std::string groups;  // as groups_text writes them
};

// "LEADING:RECORDS " for each orphan group, in the order given.
std::string groups_text(const nlohmann::json& groups) {
  std::string text;
  for (const nlohmann::json& group : groups) {
    text += std::to_string(group.at("leading_value").get<uint32_t>()) + ":" +
            std::to_string(group.at("records").get<uint64_t>()) + " ";
  }
  return text;
}

// Files that the sample data never has, each odd where a count that only looked for details
// without a header would go wrong: the dry run follows the rebuild's reads, and its counts are
// those of the rebuild that follows it.
TEST_F(RebuildPreviewTest, OddFilesGiveTheRebuildsCounts) {
  struct Case {
    const char* name;
    int headers, details, orphans;  // of the seeded tree made odd
    std::function<void()> make_odd;
    uint64_t repeated_header_values;
    bool carried_twice;         // some details carried for two headers
    bool drops_headed_details;  // some details dropped although a header has their value
    Pinned pinned;
  };
  // Headers 3, 7 and 11 once more, after the others: their details are carried again. Both
  // files and their templates take duplicates, so that the rebuild completes. The odd keys below
  // are the templates' too.
  const auto repeated_headers = [this] {
    std::vector<Record> headers = records_of(live("QHEAD.DBF"));
    for (const std::size_t again : {3, 7, 11}) {
      headers.push_back(headers[again]);
    }
    records::Layout header_layout = layout_of(live("QHEAD.DBF"));
    header_layout.keys[0].duplicates = true;
    rewrite_with_template("QHEAD.DBF", header_layout, headers);
    records::Layout detail_layout = layout_of(live("QREP.DBF"));
    detail_layout.keys[1].duplicates = true;
    rewrite_with_template("QREP.DBF", detail_layout, records_of(live("QREP.DBF")));
  };
  // Key 0 of the details only on the leading value's low byte: a get equal lands among the
  // records of every report number with that byte (orphans share those of some headers), and
  // the carrying stops at the first record of another report number, so that some details of
  // an existing header are dropped too.
  const auto low_byte_key = [this] {
    records::Layout layout = layout_of(live("QREP.DBF"));
    layout.keys[0].segments = {{0, 1, records::SegmentType::unsigned_integer}};
    rewrite_with_template("QREP.DBF", layout, records_of(live("QREP.DBF")));
  };
  // Key 0 of the details on the report number and the line number: a get equal looks for the
  // header's first 8 bytes, its number and the 4 bytes after it, and finds a detail only where
  // those bytes are one of its line numbers.
  const auto report_and_line_key = [this] {
    records::Layout layout = layout_of(live("QREP.DBF"));
    layout.keys[0].segments = {{0, 4, records::SegmentType::unsigned_integer},
                               {4, 4, records::SegmentType::unsigned_integer}};
    rewrite_with_template("QREP.DBF", layout, records_of(live("QREP.DBF")));
  };
  // Key 0 of the details the leading value's bytes as a string: the records are in another
  // order, but those of one report number still lie together.
  const auto string_key = [this] {
    records::Layout layout = layout_of(live("QREP.DBF"));
    layout.keys[0].segments = {{0, 4, records::SegmentType::string}};
    rewrite_with_template("QREP.DBF", layout, records_of(live("QREP.DBF")));
  };
  // Details shorter than the module's: a walk that reads no header never reads one, and the
  // rebuild completes, dropping them all.
  const auto short_details = [this] {
    records::Layout layout = layout_of(live("QREP.DBF"));
    layout.record_length = 100;
    std::vector<Record> details = records_of(live("QREP.DBF"));
    for (Record& detail : details) {
      detail.resize(100);
    }
    rewrite(live("QREP.DBF"), layout, details);
  };
  const std::string ten_orphan_groups =
      "900001:3 900002:3 900003:3 900004:3 900005:3 "
      "900006:3 900007:3 900008:3 900009:3 900010:3 ";
  const Case cases[] = {
      {"headers repeating a leading value",
       40,
       330,
       30,
       repeated_headers,
       3,
       true,
       false,
       {43, 330, 318, 30, ten_orphan_groups}},
      {"headers repeating a leading value, no orphans",
       40,
       300,
       0,
       repeated_headers,
       3,
       true,
       false,
       {43, 300, 317, 0, ""}},
      {"key 0 of the details not the leading value",
       40,
       330,
       30,
       low_byte_key,
       0,
       false,
       true,
       {40, 330, 246, 84,
        "100001:9 100002:9 100007:8 100003:6 100004:5 100006:5 100008:5 100009:3 " +
            ten_orphan_groups + "100005:2 100010:2 "}},
      {"key 0 of the details the report and line numbers",
       40,
       330,
       30,
       report_and_line_key,
       0,
       false,
       true,
       {40, 330, 0, 330,
        "100032:15 100015:13 100016:11 100040:11 100006:10 100007:10 100023:10 100039:10 "
        "100001:9 100002:9 100022:9 100009:8 100011:8 100018:8 100026:8 100027:8 100028:8 "
        "100031:8 100037:8 100003:7 100017:7 100020:7 100021:7 100024:7 100034:7 100004:6 "
        "100008:6 100012:6 100013:6 100019:6 100025:6 100030:6 100035:6 100010:5 100029:5 "
        "100038:5 100014:4 100033:4 100005:3 100036:3 " +
            ten_orphan_groups}},
      {"key 0 of the details a string",
       40,
       330,
       30,
       string_key,
       0,
       false,
       false,
       {40, 330, 300, 30, ten_orphan_groups}},
      {"no headers, details of another length",
       0,
       12,
       12,
       short_details,
       0,
       false,
       false,
       {0, 12, 0, 12, "900001:3 900002:3 900003:3 900004:3 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree(c.headers, c.details, c.orphans);
    c.make_odd();
    const nlohmann::json json = preview();
    EXPECT_EQ(json.value("headers", -1), c.pinned.headers);
    EXPECT_EQ(json.value("details", -1), c.pinned.details);
    EXPECT_EQ(json.value("details_carried", -1), c.pinned.carried);
    EXPECT_EQ(json.value("orphans", -1), c.pinned.orphans);
    EXPECT_EQ(groups_text(json.value("orphan_groups", nlohmann::json::array())), c.pinned.groups);
    EXPECT_EQ(json.value("repeated_header_values", -1),
              static_cast<long long>(c.repeated_header_values));
    EXPECT_EQ(group_sum(json.value("orphan_groups", nlohmann::json::array())),
              json.value("orphans", 0u));
    const auto details = json.value("details", 0ll);
    const auto carried = json.value("details_carried", 0ll);
    const auto orphans = json.value("orphans", 0ll);
    EXPECT_EQ(details, static_cast<long long>(records_of(live("QREP.DBF")).size()));
    uint64_t headerless = 0;
    for (const auto& group : headerless_details()) {
      headerless += group.second;
    }
    if (c.carried_twice) {
      EXPECT_GT(carried, details - orphans);
    } else {
      EXPECT_EQ(carried, details - orphans);
    }
    if (c.drops_headed_details) {
      EXPECT_GT(static_cast<uint64_t>(orphans), headerless);
    } else {
      EXPECT_EQ(static_cast<uint64_t>(orphans), headerless);
    }
    std::filesystem::remove(live("QREP.DBF") + "-journal_1_2");
    const RebuildFigures rebuilt = rebuild();
    EXPECT_EQ(rebuilt.exit_code, 0);
    EXPECT_EQ(rebuilt.headers_read, json.value("headers", -1));
    EXPECT_EQ(rebuilt.details_read, carried);
    EXPECT_EQ(rebuilt.details_before, details);
    EXPECT_EQ(rebuilt.details_after, carried);
    if (!c.carried_twice) {
      EXPECT_EQ(rebuilt.dropped, orphans);
    } else if (c.orphans == 0) {
      // More details after the rebuild than before: no count of dropped ones is given.
      EXPECT_GT(rebuilt.details_after, rebuilt.details_before);
      EXPECT_EQ(rebuilt.dropped, -1);
    }
  }
}

// With the template that qfix init makes, whose key 0 is unique, a header repeating a leading
// value is refused and the rebuild does not complete: the dry run says so, of the template whose
// keys are not the live file's, and of the headers.
TEST_F(RebuildPreviewTest, ARepeatedHeaderValueIsNamedAsOneTheTemplateRefuses) {
  make_tree();
  std::vector<Record> headers = records_of(live("QHEAD.DBF"));
  headers.push_back(headers.front());
  records::Layout layout = layout_of(live("QHEAD.DBF"));
  layout.keys[0].duplicates = true;
  rewrite(live("QHEAD.DBF"), layout, headers);
  const ProgramRun text = dry_run(false);
  EXPECT_EQ(text.exit_code, 1) << text.err;
  EXPECT_THAT(text.out, HasSubstr("  a rebuild would not complete:\n    " +
                                  in_tree("MODULES/QFIX/EMPTY/QHEAD.DBF") +
                                  ": its keys (0:4:uint 4:30:string:dup) are not those of " +
                                  live("QHEAD.DBF") + " (0:4:uint:dup 4:30:string:dup)"));
  EXPECT_THAT(text.out,
              HasSubstr("  note: 1 header record has the leading value of an earlier one; "
                        "each carries that value's details again, and a rebuilt header "
                        "file whose key 0 is unique"));
  EXPECT_THAT(text.out, HasSubstr("so that the rebuild would not complete\n"));
  const ProgramRun rebuild = run_qfix({"rebuild", tree()});
  EXPECT_EQ(rebuild.exit_code, 1);
  EXPECT_THAT(rebuild.out, HasSubstr("can't write QHEAD.DBF (5)"));
}

// What a rebuild needs, looked at before it would start: each tree broken so gives exit status 1
// (as the rebuild that would not complete), names each file with the reason in the text and in
// --json's problems, and changes nothing; the rebuild of that tree then does not complete.
TEST_F(RebuildPreviewTest, WhatWouldStopTheRebuildIsNamed) {
  const std::string no_such_file =
      std::make_error_code(std::errc::no_such_file_or_directory).message();
  const std::string permission_denied =
      std::make_error_code(std::errc::permission_denied).message();
  const auto status_words = [](records::Status status) {
    return std::string(records::status_text(status)) + " (status " +
           std::to_string(records::status_number(status)) + ")";
  };
  // The live file `name` made anew with one record of `length` bytes.
  const auto of_length = [this](const std::string& name, uint16_t length) {
    return [this, name, length] {
      records::Layout layout = layout_of(live(name));
      layout.record_length = length;
      rewrite(live(name), layout, {Record(length, 1)});
    };
  };
  const auto length_reason = [&](int length, int module_length) {
    return "cannot be read: " + status_words(records::Status::bad_data_length) +
           "; its records are " + std::to_string(length) + " bytes long, a rebuild reads " +
           std::to_string(module_length) + "-byte records";
  };
  // Takes `right` on `path` away from its owner.
  const auto taking = [](const std::string& path, std::filesystem::perms right) {
    return [path, right] {
      std::filesystem::permissions(path, right, std::filesystem::perm_options::remove);
    };
  };
  const std::string work = in_tree("MODULES/QFIX/TEMP");
  const std::string header_template = in_tree("MODULES/QFIX/EMPTY/QHEAD.DBF");
  const std::string detail_template = in_tree("MODULES/QFIX/EMPTY/QREP.DBF");
  const std::string own_folder =
      " where a rebuild keeps a folder of its own, which it reaches through no link";
  struct Case {
    std::string name;
    std::function<void()> break_tree;
    std::vector<std::pair<std::string, std::string>> problems;  // file, reason
    bool counted;                                               // the counts are still given
    int rebuild_exit;                                           // of the rebuild that follows
    bool needs_permissions = false;  // modes that root and Windows do not heed
    bool needs_links = false;
  };
  const std::vector<Case> cases = {
      {"no detail template",
       [&] { std::filesystem::remove(detail_template); },
       {{detail_template, "cannot be opened: " + no_such_file}},
       true,
       1},
      {"neither template",
       [&] {
         std::filesystem::remove(header_template);
         std::filesystem::remove(detail_template);
       },
       {{header_template, "cannot be opened: " + no_such_file},
        {detail_template, "cannot be opened: " + no_such_file}},
       true,
       1},
      {"a folder in the header template's place",
       [&] {
         std::filesystem::remove(header_template);
         std::filesystem::create_directory(header_template);
       },
       {{header_template, "cannot be opened: not a regular file"}},
       true,
       1},
      {"a header template that is no record file",
       [&] { write_bytes(header_template, std::string(4096, 'x')); },
       {{header_template, "cannot be opened: " + status_words(records::Status::not_record_file)}},
       true,
       1},
      {"a header template of another record length",
       [&] {
         records::Layout layout = layout_of(header_template);
         layout.record_length = 300;
         rewrite(header_template, layout, {});
       },
       {{header_template, "its records are 300 bytes long, a rebuild writes 112-byte records"}},
       true,
       1},
      {"no live detail file",
       [&] { std::filesystem::remove(live("QREP.DBF")); },
       {{live("QREP.DBF"), "cannot be opened: " + no_such_file}},
       false,
       1},
      {"a live header file that is no record file",
       [&] { write_bytes(live("QHEAD.DBF"), std::string(4096, 'x')); },
       {{live("QHEAD.DBF"), "cannot be opened: " + status_words(records::Status::not_record_file)}},
       false,
       1},
      {"a live header file of another record length",
       of_length("QHEAD.DBF", 300),
       {{live("QHEAD.DBF"), length_reason(300, 112)}},
       false,
       1},
      {"a live detail file of another record length",
       of_length("QREP.DBF", 400),
       {{live("QREP.DBF"), length_reason(400, 498)}},
       false,
       1},
      {"a file in TEMP's place",
       [&] { write_bytes(work, "x"); },
       {{work, "no folder" + own_folder}},
       true,
       2},
      {"TEMP a link to a folder elsewhere",
       [&] {
         std::filesystem::create_directory(dir / "elsewhere");
         std::filesystem::create_directory_symlink(dir / "elsewhere", work);
       },
       {{work, "a symbolic link" + own_folder}},
       true,
       2,
       false,
       true},
      {"TEMP that may not be written into",
       [&] {
         std::filesystem::create_directory(work);
         taking(work, std::filesystem::perms::owner_write)();
       },
       {{work, "cannot be written into: " + permission_denied}},
       true,
       1,
       true},
      {"no TEMP, and a module folder that may not be written into",
       taking(in_tree("MODULES/QFIX"), std::filesystem::perms::owner_write),
       {{work, "cannot be made: " + permission_denied}},
       true,
       1,
       true},
      {"a live detail file that may not be read",
       taking(live("QREP.DBF"), std::filesystem::perms::owner_read),
       {{live("QREP.DBF"), "cannot be opened: " + status_words(records::Status::access_denied)}},
       false,
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.needs_permissions && !kModesHeeded) || (c.needs_links && !kLinks)) {
      continue;
    }
    make_tree();
    c.break_tree();
    give_to_nobody(dir.path(), tree());
    const auto before = snapshot();
    const ProgramRun text = dry_run(false);
    EXPECT_EQ(text.exit_code, 1) << text.err;
    std::string listed = "  a rebuild would not complete:\n";
    for (const auto& [file, reason] : c.problems) {
      listed += "    " + file + ": " + reason + "\n";
    }
    EXPECT_THAT(text.out, HasSubstr(listed));
    EXPECT_EQ(text.out.find("QHEAD.DBF: ") != std::string::npos &&
                  text.out.find("header record") != std::string::npos,
              c.counted)
        << text.out;
    const ProgramRun json = dry_run(true);
    EXPECT_EQ(json.exit_code, 1) << json.err;
    ASSERT_TRUE(nlohmann::json::accept(json.out)) << json.out;
    const nlohmann::json object = nlohmann::json::parse(json.out);
    nlohmann::json problems = nlohmann::json::array();
    for (const auto& [file, reason] : c.problems) {
      problems.push_back({{"file", file}, {"reason", reason}});
    }
    EXPECT_EQ(object.value("problems", nlohmann::json()), problems);
    EXPECT_EQ(object.value("headers", nlohmann::json()).is_number(), c.counted);
    EXPECT_EQ(object.value("orphan_groups", nlohmann::json()).is_array(), c.counted);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(run_qfix({"rebuild", tree()}).exit_code, c.rebuild_exit);
    // Modes given back, so that the next tree can be made in its place.
    std::filesystem::permissions(in_tree("MODULES/QFIX"), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }
}

// A template of the module's record length whose keys only allow more than the live file's:
// the rebuild completes, and the live file then has the template's keys. The dry run names it
// in a note, and does not call the rebuild one that would not complete.
TEST_F(RebuildPreviewTest, ATemplateOfOtherKeysIsNamed) {
  make_tree();
  const std::string detail_template = in_tree("MODULES/QFIX/EMPTY/QREP.DBF");
  records::Layout layout = layout_of(detail_template);
  layout.keys[1].duplicates = true;
  rewrite(detail_template, layout, {});
  const ProgramRun text = dry_run(false);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_THAT(text.out, Not(HasSubstr("would not complete")));
  EXPECT_THAT(text.out,
              HasSubstr("  note: " + detail_template +
                        ": its keys (0:4:uint:dup 0:4:uint+4:4:uint:dup 48:10:string:dup) are not "
                        "those of " +
                        live("QREP.DBF") +
                        " (0:4:uint:dup 0:4:uint+4:4:uint 48:10:string:dup), which the rebuilt "
                        "file would give up\n"));
  const ProgramRun json = dry_run(true);
  EXPECT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json object = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(object.is_object()) << json.out;
  EXPECT_TRUE(object["problems"].empty()) << json.out;
  ASSERT_EQ(object["notes"].size(), 1u) << json.out;
  EXPECT_EQ(object["notes"][0]["file"], detail_template);
  EXPECT_EQ(run_qfix({"rebuild", tree()}).exit_code, 0);
  EXPECT_EQ(layout_of(live("QREP.DBF")), layout);
}

// A dry run that cannot look at the tree says why, with or without --json, and makes nothing
// either: exit status 2.
TEST_F(RebuildPreviewTest, FailuresNameTheFileAndTheStatus) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no host tree", [this] { std::filesystem::remove(in_tree("qfix.toml")); },
       in_tree("qfix.toml") + ": no host configuration here"},
      {"a key 0 of the details longer than a header record",
       [this] {
         records::Layout layout = layout_of(live("QREP.DBF"));
         layout.keys[0].segments = {{0, 120, records::SegmentType::string}};
         rewrite_with_template("QREP.DBF", layout, records_of(live("QREP.DBF")));
       },
       live("QREP.DBF") + ": its key 0 is 120 bytes long, longer than a header record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree();
    c.damage();
    const auto before = snapshot();
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "json" : "text");
      const ProgramRun run = dry_run(json);
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_THAT(run.err, HasSubstr("qfix: " + c.message));
      if (json) {
        ASSERT_TRUE(nlohmann::json::accept(run.out)) << run.out;
        EXPECT_EQ("qfix: " + nlohmann::json::parse(run.out).value("error", "") + "\n", run.err);
      } else {
        EXPECT_EQ(run.out, "");
      }
      EXPECT_EQ(snapshot(), before);
    }
  }
}

// Without DIR the dry run reads ./qfix-demo, as rebuild does, and never makes that tree.
TEST_F(RebuildPreviewTest, WithoutATreeNoDemoTreeIsMade) {
  const ProgramRun run = run_qfix({"rebuild", "--dry-run"}, dir.path().string());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("qfix-demo"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "qfix-demo"));
}

TEST_F(RebuildPreviewTest, EmptyHasNoDryRun) {
  make_tree();
  const auto before = snapshot();
  const ProgramRun run = run_qfix({"empty", "--dry-run", tree()});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("--dry-run"));
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
