// `qfix records`, run as the program: every command, and the errors a person meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "platform/records/record_file.h"
#include "tests/e2e/support/program.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

// The exit code starts at -1, a value no test here expects, so an Outcome that was never filled in
// cannot pass for a run that ended with 0, 1 or 2.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Each test gets two fresh directories. Whatever a test or the program puts beside the record
// files shows in listing(), so tests can compare that list exactly and catch a temporary left
// behind; output captured to files goes into the other directory to stay out of it.
class ToolTest : public ::testing::Test {
 protected:
  // Runs qfix with `args`, standard input empty, and collects what it writes.
  Outcome qfix(std::vector<std::string> args) {
    const ProgramRun run = run_qfix(args);
    return {run.exit_code, run.out, run.err};
  }

  // Names of the files in the test's directory, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator yields entries in no set order, so the names are sorted before they are
    // compared with fixed lists. The order is by byte value, capitals first: "QHEAD.DBF" comes
    // before "qhead.raw".
    std::sort(names.begin(), names.end());
    return names;
  }

  // Writes `records` back to back into a raw file.
  void write_raw(const std::string& path, const std::vector<Bytes>& records) {
    // A raw file has no separators, header or count. A load can only divide its size by the record
    // length, so three records of 112 bytes must make exactly 336 bytes.
    std::string bytes;
    for (const Bytes& record : records) {
      bytes.append(record.begin(), record.end());
    }
    write_bytes(path, bytes);
  }

  // Gives a record as the hex dump prints it: two lowercase digits a byte, high half first, and a
  // newline at the end, so bytes 0x0F 0xA0 become "0fa0". Expected dumps are these lines joined in
  // the expected order.
  static std::string hex_line(const Bytes& record) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line;
    for (uint8_t byte : record) {
      line += kDigits[byte >> 4];
      line += kDigits[byte & 0x0F];
    }
    return line + "\n";
  }

  // Makes a header file (112 bytes, unique uint key 0) at `name` with the tool.
  std::string make_header_file(const std::string& name) {
    // Key 0 has no "dup" and so refuses a repeated value, while key 1 (bytes 12 to 31) accepts
    // one. Tests rely on both that refusal and there being exactly two keys. A failure is reported
    // with EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    const std::string path = dir / name;
    const Outcome run = qfix({"records", "create", path, "--length", "112", "--key", "0:4:uint",
                              "--key", "12:20:string:dup"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return path;
  }

  TempDir dir;  // the files a test works on
  TempDir io;   // what the program writes to its outputs
};

// Takes one file through every command, checking each command against the same six records. The
// three keys cover a plain key with duplicates, a unique key of two segments whose second lies
// earlier in the record than its first, and a string key.
TEST_F(ToolTest, CreateLoadStatDumpAndCheckARecordFile) {
  const std::string file = dir / "QREP.DBF";
  const std::string raw = dir / "qrep.raw";
  Outcome run = qfix({"records", "create", file, "--length", "498", "--key", "0:4:uint:dup",
                      "--key", "8:4:uint+0:4:uint", "--key", "16:30:string:dup"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::vector<Bytes> records;
  for (uint32_t i = 0; i < 6; ++i) {
    // The leading value runs 2, 1, 0, 2, 1, 0, so each value occurs twice, which key 0 allows. Key
    // 1 is unique and includes the leading bytes, so records that share a leading value must still
    // differ in bytes 8 to 11 or the load would fail.
    records.push_back(make_record(498, (5 - i) % 3, static_cast<uint8_t>(i), i));
  }
  write_raw(raw, records);
  run = qfix({"records", "load", file, raw});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("loaded 6 records"), std::string::npos) << run.out;

  run = qfix({"records", "stat", file, "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json stat = nlohmann::json::parse(run.out);
  EXPECT_EQ(stat["file"], file);
  EXPECT_EQ(stat["record_length"], 498);
  EXPECT_EQ(stat["records"], 6);
  ASSERT_EQ(stat["keys"].size(), 3u);
  EXPECT_EQ(stat["keys"][0]["spec"], "0:4:uint:dup");
  EXPECT_EQ(stat["keys"][0]["duplicates"], true);
  EXPECT_EQ(stat["keys"][1]["spec"], "8:4:uint+0:4:uint");
  // The key's length is the sum of its segments, 4 + 4, and leaves out the gap between them in the
  // record.
  EXPECT_EQ(stat["keys"][1]["length"], 8);
  // Compares the whole object, so a member added to a segment's description fails here as surely
  // as a wrong value.
  EXPECT_EQ(stat["keys"][1]["segments"][0],
            (nlohmann::json{{"offset", 8}, {"length", 4}, {"type", "uint"}}));
  EXPECT_EQ(stat["keys"][2]["segments"][0]["type"], "string");

  run = qfix({"records", "stat", file});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, file +
                         "\nrecord length: 498\nrecords: 6\nkey 0: 0:4:uint:dup\n"
                         "key 1: 8:4:uint+0:4:uint\nkey 2: 16:30:string:dup\n");

  // With no options a dump is hex in stored order, which after a single load is the order of the
  // raw file.
  std::string stored;
  for (const Bytes& record : records) {
    stored += hex_line(record);
  }
  run = qfix({"records", "dump", file});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, stored);

  // Leading values 2 1 0 2 1 0: key 0 order keeps stored order among equal values.
  std::string by_key;
  // Records 2 and 5 lead with 0, records 1 and 4 with 1, records 0 and 3 with 2. Within each pair
  // the one loaded first comes first.
  for (int i : {2, 5, 1, 4, 0, 3}) {
    by_key += hex_line(records[static_cast<std::size_t>(i)]);
  }
  run = qfix({"records", "dump", file, "--order", "key:0"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, by_key);

  // A raw dump is the reverse of a load: its output is byte for byte the raw file that was loaded,
  // with no newline or header added.
  run = qfix({"records", "dump", file, "--format", "raw"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, file_bytes(raw));

  run = qfix({"records", "check", file});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, file + ": sound\n");
  run = qfix({"records", "check", file, "--json"});
  EXPECT_EQ(run.exit_code, 0);
  // The whole report is compared, so a sound file must still carry every member, with empty arrays
  // and zeros rather than absent names. Scripts that read the report depend on that.
  EXPECT_EQ(nlohmann::json::parse(run.out),
            (nlohmann::json{{"file", file},
                            {"sound", true},
                            {"faults", nlohmann::json::array()},
                            {"damaged_pages", nlohmann::json::array()},
                            {"records_affected", 0},
                            {"pages_missing", 0},
                            {"leftovers", nlohmann::json::array()}}));
}

// Loads the same raw file twice. The key allows duplicates, so the second load succeeds and adds
// to the end: leading values 2, 1, 2, 1 in stored order, and 1, 1, 2, 2 in key order.
TEST_F(ToolTest, LoadAppendsAfterTheRecordsThere) {
  const std::string file = dir / "QREP.DBF";
  const std::string raw = dir / "qrep.raw";
  ASSERT_EQ(qfix({"records", "create", file, "--length", "20", "--key", "0:4:uint:dup"}).exit_code,
            0);
  const std::vector<Bytes> records = {make_record(20, 2, 0), make_record(20, 1, 1)};
  write_raw(raw, records);
  ASSERT_EQ(qfix({"records", "load", file, raw}).exit_code, 0);
  ASSERT_EQ(qfix({"records", "load", file, raw}).exit_code, 0);
  EXPECT_EQ(stored_records(file),
            (std::vector<Bytes>{records[0], records[1], records[0], records[1]}));
  const Outcome run = qfix({"records", "dump", file, "--order", "key:0"});
  EXPECT_EQ(run.out, hex_line(records[1]) + hex_line(records[1]) + hex_line(records[0]) +
                         hex_line(records[0]));
}

struct BadCreate {
  const char* name;
  std::vector<std::string> options;  // after FILE
  const char* reason;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as the
// struct. Without it a failing case would be shown as a dump of the struct's bytes instead of its
// name.
void PrintTo(const BadCreate& c, std::ostream* out) {
  *out << c.name;
}

// ToolTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BadCreateTest : public ToolTest, public ::testing::WithParamInterface<BadCreate> {};

// A refused create must exit with 2, print nothing on standard output, and name the file before
// the reason. The empty listing shows that neither the file nor a temporary was left.
TEST_P(BadCreateTest, NamesTheFileAndTheReasonAndLeavesNothing) {
  const std::string file = dir / "NEW.DBF";
  std::vector<std::string> args = {"records", "create", file};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const Outcome run = qfix(args);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(file + ": "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
  // "terminate" is what the C++ runtime commonly prints when an exception escapes, so its absence
  // shows that the error was caught and reported.
  EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

// Several cases sit just past a limit so that only the intended check can refuse them. Segment
// 110:4 would end at 114 in a record of 112, and 100:13 at 113. Segments of 200 and 56 bytes make
// a key of 256, one over 255, yet end well inside the record of 400. The names become parts of
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Specs, BadCreateTest,
    ::testing::Values(
        BadCreate{
            "UnknownType", {"--length", "112", "--key", "0:4:float"}, "unknown type \"float\""},
        BadCreate{"OddIntegerLength", {"--length", "112", "--key", "0:3:uint"}, "1, 2, 4 or 8"},
        BadCreate{"PastTheRecord",
                  {"--length", "112", "--key", "110:4"},
                  "key 0 segment 0 ends past the record"},
        BadCreate{"SecondKeyPastTheRecord",
                  {"--length", "112", "--key", "0:4", "--key", "4:2+100:13"},
                  "key 1 segment 1 ends past the record"},
        BadCreate{"DupBeforeTheLastSegment",
                  {"--length", "112", "--key", "0:4:dup+4:4"},
                  "\"dup\" may only end"},
        BadCreate{"NoLength", {"--length", "112", "--key", "0-4"}, "is not OFFSET:LENGTH"},
        BadCreate{"EmptySegment", {"--length", "112", "--key", "0:0"}, "is empty"},
        BadCreate{
            "KeyTooLong", {"--length", "400", "--key", "0:200+200:56"}, "longer than 255 bytes"},
        BadCreate{"LengthZero", {"--length", "0", "--key", "0:1"}, "from 1 to 65535"},
        BadCreate{"LengthNotANumber", {"--length", "big", "--key", "0:1"}, "from 1 to 65535"},
        BadCreate{"LengthTooLarge", {"--length", "70000", "--key", "0:1"}, "from 1 to 65535"},
        BadCreate{"LengthMissing", {"--key", "0:4"}, "no record length"},
        BadCreate{"KeysMissing", {"--length", "112"}, "no keys"}),
    [](const auto& info) { return std::string(info.param.name); });

// The existing file is not a record file at all, and it must still come through unchanged. In the
// second half the missing directory must not be made on the way: the listing still holds only the
// first file.
TEST_F(ToolTest, CreateNeverReplacesAFileAndNeedsItsDirectory) {
  const std::string file = dir / "QHEAD.DBF";
  write_bytes(file, "the operator's own file");
  Outcome run = qfix({"records", "create", file, "--length", "112", "--key", "0:4:uint"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find(file + ": cannot be created: file exists already"), std::string::npos)
      << run.err;
  EXPECT_EQ(file_bytes(file), "the operator's own file");

  const std::string nowhere = dir / "NONE/QHEAD.DBF";
  run = qfix({"records", "create", nowhere, "--length", "112", "--key", "0:4:uint"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find(nowhere + ": cannot be created: file or directory not found"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(listing(), std::vector<std::string>{"QHEAD.DBF"});
}

TEST_F(ToolTest, LoadOfARawFileOfTheWrongSizeLoadsNothing) {
  const std::string file = make_header_file("QHEAD.DBF");
  const std::string raw = dir / "qhead.raw";
  // Three whole records and one byte more, 337 bytes. The load must refuse all of it rather than
  // take the three records that fit.
  write_bytes(raw, std::string(3 * 112 + 1, 'r'));
  const std::string before = file_bytes(file);
  const Outcome run = qfix({"records", "load", file, raw});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find(raw +
                         ": its size, 337 bytes, is not a multiple of the record length "
                         "112 of " +
                         file + "; nothing loaded"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_EQ(listing(), (std::vector<std::string>{"QHEAD.DBF", "qhead.raw"}));
}

TEST_F(ToolTest, LoadThatFailsPartWayLoadsNothing) {
  const std::string file = make_header_file("QHEAD.DBF");
  const std::string raw = dir / "qhead.raw";
  // More records than go into one commit, so the failure comes after commits of the load.
  std::vector<Bytes> records;
  // The leading values count up from 0, so none repeats until the record added after the loop,
  // whose 7 is already held by the eighth record. Messages count records from 1, so the one that
  // fails is number records.size().
  for (uint32_t i = 0; i < records::kInsertsPerCommit + 10; ++i) {
    records.push_back(make_record(112, i));
  }
  records.push_back(make_record(112, 7, 1));  // key 0 is unique
  write_raw(raw, records);
  const std::string before = file_bytes(file);
  const Outcome run = qfix({"records", "load", file, raw});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find(file + ": record " + std::to_string(records.size()) + " of " + raw +
                         ": duplicate value of a unique key; nothing loaded"),
            std::string::npos)
      << run.err;
  // The bytes are compared, not just the records, so even a change that leaves the record list
  // empty would show. The listing then shows that the load's working copy is gone as well.
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_EQ(stored_records(file), std::vector<Bytes>{});
  EXPECT_EQ(listing(), (std::vector<std::string>{"QHEAD.DBF", "qhead.raw"}));
}

// What a maintenance run does with FILE while a load of FILE waits for it.
struct RunDuringLoad {
  const char* name;
  bool replaces;  // puts another file at FILE's path before it lets go
  const char* message;
};

void PrintTo(const RunDuringLoad& c, std::ostream* out) {
  *out << c.name;
}

class LoadDuringARunTest : public ToolTest, public ::testing::WithParamInterface<RunDuringLoad> {};

// Covers two ways a load loses to a run: the run never lets go, and the load gives up by itself,
// or the run puts another file in place while the load waits. Either way the load must exit with 2
// and leave FILE as the run left it, and the same load must work once the run has ended.
TEST_P(LoadDuringARunTest, FailsAndLoadsNothingAndLoadsOnceTheRunHasEnded) {
  const std::string file = make_header_file("QHEAD.DBF");
  const std::string raw = dir / "qhead.raw";
  const std::vector<Bytes> records = {make_record(112, 1), make_record(112, 2)};
  write_raw(raw, records);
  // The file a rebuild puts in place: of the same layout, with a record of its own.
  const std::string rebuilt = make_header_file("QHEAD.DBF.qfix-new");
  write_raw(dir / "rebuilt.raw", {make_record(112, 7)});
  ASSERT_EQ(qfix({"records", "load", rebuilt, dir / "rebuilt.raw"}).exit_code, 0);
  // The raw file was only needed to fill the rebuilt file; it goes now so that the exact listings
  // below need not include it.
  ASSERT_EQ(::unlink((dir / "rebuilt.raw").c_str()), 0);
  const std::string rebuilt_bytes = file_bytes(rebuilt);
  const std::string before = file_bytes(file);

  // Held in an optional so that the test can end the claim at a chosen moment with reset(), before
  // the end of the scope.
  std::optional<RunClaim> run(std::in_place, file);
  const pid_t load = start_qfix({"records", "load", file, raw}, io / "out", io / "err");
#if !defined(_WIN32)
  if (GetParam().replaces) {
    // The order here matters. If the rename came before the load had opened FILE, the load would
    // simply open the new file and find nothing replaced. If the claim ended before the rename,
    // the load could take the old file and finish before the swap.
    wait_for_descriptors(load, file, 1);  // the load has the old file open, and waits for it
    ASSERT_EQ(std::rename(rebuilt.c_str(), file.c_str()), 0);
    run.reset();
  }
#endif
  // In the case that holds throughout, the claim is still in force here, so the load has to stop
  // waiting on its own for this line to return.
  EXPECT_EQ(wait_for_qfix(load), 2);
  // Ends the claim where it is still held, so that the second load below can go in. Where the run
  // already let go, the optional is empty and this does nothing.
  run.reset();
  const std::string err = file_bytes(io / "err");
  EXPECT_NE(err.find(file + ": " + GetParam().message), std::string::npos) << err;
  EXPECT_EQ(file_bytes(io / "out"), "");
  // After a replacement FILE must be the rebuilt file exactly. A load that had put its own copy,
  // made from the old file, in place would have undone the rebuild.
  EXPECT_EQ(file_bytes(file), GetParam().replaces ? rebuilt_bytes : before);
  // The load left no working copy; a run that held the file throughout left its new file.
  EXPECT_EQ(listing(), GetParam().replaces ? (std::vector<std::string>{"QHEAD.DBF", "qhead.raw"})
                                           : (std::vector<std::string>{
                                                 "QHEAD.DBF", "QHEAD.DBF.qfix-new", "qhead.raw"}));

  const Outcome again = qfix({"records", "load", file, raw});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  std::vector<Bytes> expected = records;
  if (GetParam().replaces) {
    // The rebuilt file brought its own record, 7, and a load appends, so the stored order is 7, 1,
    // 2.
    expected.insert(expected.begin(), make_record(112, 7));
  }
  EXPECT_EQ(stored_records(file), expected);
}

// The cases stand in an array because one of them depends on the platform, and a preprocessor
// directive inside a macro's arguments is undefined behaviour.
const RunDuringLoad kRunsDuringLoad[] = {
    {"HoldsTheFileThroughout", false,
     "locked by a maintenance run (rebuild or empty) or another writer; nothing loaded; try "
     "again when it has ended"},
#if !defined(_WIN32)  // Windows renames nothing over a file that a process holds open
    {"ReplacesTheFileTheLoadWaitsFor", true,
     "replaced by another process (a maintenance run's rebuild or empty) while the load waited "
     "for it; nothing loaded"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Runs, LoadDuringARunTest, ::testing::ValuesIn(kRunsDuringLoad),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)  // no owners there
// A load puts a new file in the place of the old one, and a new file would normally belong to
// whoever runs the program, with a mode of its own. This checks that the replacement takes over
// all three from the file it replaces.
TEST_F(ToolTest, LoadedFileKeepsTheOwnerGroupAndModeOfTheFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give the file to another owner and group";
  }
  const std::string file = make_header_file("QHEAD.DBF");
  const std::string raw = dir / "qhead.raw";
  write_raw(raw, {make_record(112, 1)});
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  const Outcome run = qfix({"records", "load", file, raw});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Without this the checks below would prove little: a file changed in place keeps its owner,
  // group and mode anyway. A different inode shows that it really was replaced.
  EXPECT_NE(after.st_ino, before.st_ino) << "the loaded copy was to replace the file";
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  // The mask drops the file type bits from st_mode and keeps the permission, set-ID and sticky
  // bits.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(stored_records(file), std::vector<Bytes>{make_record(112, 1)});
}

#endif

// Leftovers are reported but are not faults: a sound file with four of them still exits with 0.
// Each has a size of its own, so a line that gave another file's size would fail.
TEST_F(ToolTest, CheckNamesWhatStoppedRunsAndLoadsLeftBesideTheFile) {
  const std::string file = make_header_file("QHEAD.DBF");
  write_bytes(dir / "QHEAD.DBF.qfix-new", std::string(5000, 'n'));
  write_bytes(dir / "QHEAD.DBF.load-Ab12Cd.qfix-new", std::string(4096, 'l'));
  write_bytes(dir / "QHEAD.DBF.recover-Ab12Cd.qfix-new", std::string(8192, 'r'));
  write_bytes(dir / "QHEAD.DBF.restore-Ab12Cd.qfix-new-journal_12_34", std::string(512, 'j'));
  // Not leftovers of this file.
  for (const char* name :
       {"QHEAD.DBF.load-Ab12Cd", "QHEAD.DBF.qfix-new2", "QHEAD.DBFqfix-new", "QREP.DBF.qfix-new",
        "QREP.DBF.load-Ab12Cd.qfix-new", "QHEAD.DBF.recover-new"}) {
    write_bytes(dir / name, "x");
  }
  const std::string stopped =
      ": left by a command that was stopped, or being filled by one at work now; the next qfix "
      "command that claims the tree removes it\n";
  // The lines come in the order of the names: ".load-", ".qfix-new", ".recover-", ".restore-". The
  // journal is recognised although its name goes on after ".qfix-new".
  const std::string lines =
      "  leftover: " + file + ".load-Ab12Cd.qfix-new (4096 bytes), the working copy of a qfix " +
      "records load" + stopped + "  leftover: " + file +
      ".qfix-new (5000 bytes), the new copy of a rebuild or empty" + stopped +
      "  leftover: " + file + ".recover-Ab12Cd.qfix-new (8192 bytes), the recovered copy of a " +
      "qfix recover" + stopped + "  leftover: " + file +
      ".restore-Ab12Cd.qfix-new-journal_12_34 (512 bytes), the record manager's journal of a " +
      "temporary" + stopped;

  Outcome run = qfix({"records", "check", file});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, file + ": sound\n" + lines);

  // Named as the file was, here relative to the working directory.
  const ProgramRun relative =
      run_qfix({"records", "check", "QHEAD.DBF", "--json"}, dir.path().string());
  EXPECT_EQ(relative.exit_code, 0) << relative.err;
  std::vector<std::string> paths;
  // The parsed report needs a name of its own: looping directly over a member of the temporary
  // that parse() returns would leave the loop with a reference into a destroyed object.
  const nlohmann::json checked = nlohmann::json::parse(relative.out);
  for (const nlohmann::json& leftover : checked["leftovers"]) {
    paths.push_back(leftover["path"]);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"QHEAD.DBF.load-Ab12Cd.qfix-new", "QHEAD.DBF.qfix-new",
                                             "QHEAD.DBF.recover-Ab12Cd.qfix-new",
                                             "QHEAD.DBF.restore-Ab12Cd.qfix-new-journal_12_34"}));

  // A file with faults keeps its exit status too.
  write_raw(dir / "qhead.raw", {make_record(112, 1)});
  // This load leaves the leftovers alone; the check after it still lists the same four lines.
  ASSERT_EQ(qfix({"records", "load", file, dir / "qhead.raw"}).exit_code, 0);
  // Changes only the stored copy of key 0, not the record's bytes, so the two no longer agree. The
  // exit status becomes 1 because of this fault, and the leftover lines follow the fault's.
  run_sql(file, "UPDATE records SET k0 = x'00000009' WHERE seq = 1");
  run = qfix({"records", "check", file});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(
      run.out,
      file + ": 1 fault\n  record 1: its stored value of key 0 does not match its bytes\n" + lines);
}

struct Missing {
  const char* name;
  std::vector<std::string> args;  // "@F" stands for the path of the file named after it
  const char* named;              // the file the message must name
  const char* reason;
};

void PrintTo(const Missing& c, std::ostream* out) {
  *out << c.name;
}

class MissingFileTest : public ToolTest, public ::testing::WithParamInterface<Missing> {};

// The files set up here are the same for every case, and the listing at the end must be exactly
// these three: a command that fails must neither create the file it missed nor leave a working
// copy.
TEST_P(MissingFileTest, NamesTheFileAndTheReason) {
  make_header_file("QHEAD.DBF");
  write_bytes(dir / "text.txt", "not a record file, only some text that is long enough....");
  // Exactly one record of 112 bytes, so a load from it cannot be refused for its size and the
  // reason tested is the one reported.
  write_bytes(dir / "qhead.raw", std::string(112, 'r'));
  std::vector<std::string> args = {"records"};
  for (const std::string& arg : GetParam().args) {
    // The parameters are built before any test has its directory, so they cannot hold full paths.
    // "@NONE.DBF" becomes NONE.DBF inside this test's directory; other arguments pass unchanged.
    args.push_back(arg.starts_with("@") ? dir / arg.substr(1) : arg);
  }
  const Outcome run = qfix(args);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find(dir / GetParam().named + ": " + GetParam().reason), std::string::npos)
      << run.err;
  EXPECT_EQ(listing(), (std::vector<std::string>{"QHEAD.DBF", "qhead.raw", "text.txt"}));
}

// A missing record file and a missing raw file are reported in different words, so the expected
// reasons differ. Key 2 is the first number beyond the two keys of the header file, and the
// message gives the range that exists.
INSTANTIATE_TEST_SUITE_P(
    Commands, MissingFileTest,
    ::testing::Values(
        Missing{"LoadIntoMissingFile",
                {"load", "@NONE.DBF", "@qhead.raw"},
                "NONE.DBF",
                "file or directory not found"},
        Missing{"LoadFromMissingRaw",
                {"load", "@QHEAD.DBF", "@none.raw"},
                "none.raw",
                "No such file or directory"},
        Missing{"LoadIntoTextFile",
                {"load", "@text.txt", "@qhead.raw"},
                "text.txt",
                "not a record file"},
        Missing{
            "DumpMissingFile", {"dump", "@NONE.DBF"}, "NONE.DBF", "file or directory not found"},
        Missing{
            "StatMissingFile", {"stat", "@NONE.DBF"}, "NONE.DBF", "file or directory not found"},
        Missing{"StatTextFile", {"stat", "@text.txt", "--json"}, "text.txt", "not a record file"},
        Missing{
            "CheckMissingFile", {"check", "@NONE.DBF"}, "NONE.DBF", "file or directory not found"},
        Missing{"DumpByMissingKey",
                {"dump", "@QHEAD.DBF", "--order", "key:2"},
                "QHEAD.DBF",
                "it has no key 2 (its keys are 0 to 1)"},
        Missing{"DumpInUnknownOrder",
                {"dump", "@QHEAD.DBF", "--order", "key"},
                "QHEAD.DBF",
                "order \"key\" is neither stored nor key:K"},
        Missing{"DumpInUnknownFormat",
                {"dump", "@QHEAD.DBF", "--format", "csv"},
                "QHEAD.DBF",
                "format \"csv\" is neither hex nor raw"}),
    [](const auto& info) { return std::string(info.param.name); });

// Exit status 1 means that the check did its work and found faults; 2 is for a command that could
// not do its work, as the dump below shows.
TEST_F(ToolTest, CheckListsTheFaultsAndExitsOne) {
  const std::string file = make_header_file("QHEAD.DBF");
  const std::string raw = dir / "qhead.raw";
  write_raw(raw, {make_record(112, 1), make_record(112, 2), make_record(112, 3)});
  ASSERT_EQ(qfix({"records", "load", file, raw}).exit_code, 0);
  // Record 2 keeps its bytes but gets a wrong stored key, and record 3 is cut to a single byte.
  // Each counts as one fault: for record 3 only the length is reported, not its key as well.
  run_sql(file,
          "UPDATE records SET k0 = x'00000009' WHERE seq = 2;"
          "UPDATE records SET data = x'00' WHERE seq = 3;");

  Outcome run = qfix({"records", "check", file});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, file +
                         ": 2 faults\n"
                         "  record 2: its stored value of key 0 does not match its bytes\n"
                         "  record 3: 1 bytes, not 112\n");
  run = qfix({"records", "check", file, "--json"});
  EXPECT_EQ(run.exit_code, 1);
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["sound"], false);
  EXPECT_EQ(report["faults"].size(), 2u);

  // A dump stops with the record that cannot be read, naming it.
  run = qfix({"records", "dump", file});
  EXPECT_EQ(run.exit_code, 2);
  // Record 2 is still printed, since a dump in stored order gives the record's bytes and its wrong
  // key does not matter. Output written before the failure stays, so a caller must look at the
  // exit status to know that a dump is complete.
  EXPECT_EQ(run.out, hex_line(make_record(112, 1)) + hex_line(make_record(112, 2)));
  EXPECT_NE(run.err.find(file + ": record 3 cannot be read: I/O error or damaged file"),
            std::string::npos)
      << run.err;

  const std::string text = dir / "text.txt";
  write_bytes(text, "some text, long enough to fill a database header, and then some more");
  run = qfix({"records", "check", text});
  // For check, a file that is no record file is a finding: exit status 1 and a line on standard
  // output. The load and stat commands treat such a file as an error and exit with 2.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, text + ": 1 fault\n  not a record file: file is not a database\n");
}

// Usage errors share exit status 2 with commands that fail, which keeps 1 for faults found by a
// check. The file named for the load does not exist, yet the missing RAW argument is what gets
// reported, and no run creates anything.
TEST_F(ToolTest, UsageErrorsExitTwoAndHelpZero) {
  Outcome run = qfix({"records"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("A subcommand is required"), std::string::npos) << run.err;
  run = qfix({"records", "load", dir / "QHEAD.DBF"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("RAW is required"), std::string::npos) << run.err;
  run = qfix({"records", "dump", "--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("--order"), std::string::npos) << run.out;
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

}  // namespace
}  // namespace records_test
