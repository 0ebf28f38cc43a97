// Key specs and layouts: what makes a record file and what does not.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/records/layout.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

using records::Key;
using records::Segment;
using records::SegmentType;

// Checks the text form of keys in both directions, the rules a layout must pass, and the making of
// a file from a layout. The spec tests go through parse_key_spec, which gives either a key or
// nothing and a reason in problem; key_spec writes a parsed key back as text. layout_problem
// answers with a reason too, and there an empty text means that the layout can make a file. The
// last test creates real files in a directory of its own, and its order matters: the refused
// creations come first, while an empty directory can still prove that they left nothing.
TEST(KeySpecTest, ReadsSegmentsTypesAndDuplicates) {
  struct Case {
    const char* spec;
    Key key;
    const char* written;
  };
  // A segment without a type reads as a string, and key_spec writes that type out, so 10:30:dup
  // comes back as 10:30:string:dup.
  const Case cases[] = {
      {"0:4:uint", {{{0, 4, SegmentType::unsigned_integer}}, false}, "0:4:uint"},
      {"0:4:uint:dup", {{{0, 4, SegmentType::unsigned_integer}}, true}, "0:4:uint:dup"},
      {"10:30", {{{10, 30, SegmentType::string}}, false}, "10:30:string"},
      {"10:30:dup", {{{10, 30, SegmentType::string}}, true}, "10:30:string:dup"},
      {"4:2:int+0:4:uint+8:3:string:dup",
       {{{4, 2, SegmentType::signed_integer},
         {0, 4, SegmentType::unsigned_integer},
         {8, 3, SegmentType::string}},
        true},
       "4:2:int+0:4:uint+8:3:string:dup"},
  };
  for (const Case& c : cases) {
    std::string problem;
    const std::optional<Key> key = records::parse_key_spec(c.spec, problem);
    ASSERT_TRUE(key.has_value()) << c.spec << ": " << problem;
    EXPECT_EQ(*key, c.key) << c.spec;
    EXPECT_EQ(records::key_spec(*key), c.written);
  }
}

TEST(KeySpecTest, RefusesMalformedSpecsWithAReason) {
  // Each reason is looked for anywhere in the message. In 0:dup the word stands where the length
  // belongs, so the complaint is about numbers.
  const std::pair<const char*, const char*> cases[] = {
      {"", "is not OFFSET:LENGTH"},
      {"4", "is not OFFSET:LENGTH"},
      {"0:4:uint:dup:x", "is not OFFSET:LENGTH"},
      {"0:4+", "is not OFFSET:LENGTH"},
      {"a:4", "whole numbers"},
      {"-1:4", "whole numbers"},
      {"0:70000", "whole numbers"},
      {"0:4:float", "unknown type \"float\""},
      {"0:4:dup+4:2", "\"dup\" may only end"},
      {"0:dup", "whole numbers"},
  };
  for (const auto& [spec, reason] : cases) {
    std::string problem;
    EXPECT_FALSE(records::parse_key_spec(spec, problem).has_value()) << spec;
    EXPECT_NE(problem.find(reason), std::string::npos) << spec << ": " << problem;
  }
}

TEST(LayoutTest, TellsWhyALayoutCannotMakeAFile) {
  // The cases sit just past the limits: on a 10-byte record 6:4 ends at 10 and passes, while 7:4
  // ends at 11; 200 and 56 bytes make a key of 256.
  const std::pair<records::Layout, const char*> cases[] = {
      {layout_of(0, {"0:4"}), "record length must be at least 1"},
      {layout_of(10, {}), "1 to 32 keys"},
      {layout_of(10, {"6:4", "7:4"}), "key 1 segment 0 ends past the record"},
      {layout_of(10, {"0:0"}), "key 0 segment 0 is empty"},
      {layout_of(10, {"0:3:uint"}), "an integer is 1, 2, 4 or 8 bytes long"},
      {layout_of(300, {"0:200+200:56"}), "key 0 is longer than 255 bytes"},
      {{10, {Key{{}, false}}}, "key 0 must have 1 to 16 segments"},
  };
  for (const auto& [layout, reason] : cases) {
    EXPECT_NE(records::layout_problem(layout).find(reason), std::string::npos)
        << reason << " / " << records::layout_problem(layout);
  }
  EXPECT_EQ(records::layout_problem(header_layout()), "");
  EXPECT_EQ(records::layout_problem(detail_layout()), "");
  // The limits themselves are allowed: 200 + 55 is 255 bytes, and 299:1 ends exactly at 300.
  EXPECT_EQ(records::layout_problem(layout_of(300, {"0:200+200:55", "299:1:int"})), "");
}

TEST(CreateTest, MakesAnEmptyFileOrNothing) {
  TempDir dir;
  const std::string path = dir / "QHEAD.DBF";
  EXPECT_EQ(records::create_record_file(path, layout_of(0, {"0:4"})), records::Status::bad_layout);
  EXPECT_EQ(records::create_record_file(dir / "NONE/QHEAD.DBF", header_layout()),
            records::Status::file_not_found);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  ASSERT_EQ(records::create_record_file(path, header_layout()), records::Status::ok);
  records::RecordFile::Opened opened = records::RecordFile::open(path);
  ASSERT_EQ(opened.status, records::Status::ok);
  EXPECT_EQ(opened.file->layout(), header_layout());
  // Starts at 1 so that the 0 below must have been written by count.
  uint64_t count = 1;
  EXPECT_EQ(opened.file->count(count), records::Status::ok);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(opened.file->close(), records::Status::ok);

  // An existing file is never replaced, whatever it holds.
  const std::string before = file_bytes(path);
  EXPECT_EQ(records::create_record_file(path, detail_layout()), records::Status::file_exists);
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace records_test
