/*
 * Generates the two sample record files from one seeded random generator, the lines before the
 * headers. Each record is built in the buffer that the record maker hands over, and a tally per
 * report, kept while the lines are made, gives each header its line count; the headers therefore
 * cannot come first. All draws share the generator, so adding, dropping or moving one changes the
 * records made after it. The offsets in the fill functions and in the key layouts describe the
 * same bytes and have to change together.
 */
#include "qfix/tree/sample_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <random>
#include <string_view>
#include <vector>

#include "maintenance/record_files.h"
#include "platform/records/record_file.h"
#include "qfix/failure.h"

namespace qfix_tool {
namespace {

constexpr uint32_t kFirstReport = 100001;
constexpr uint32_t kFirstOrphan = 900001;  // report numbers no header has

constexpr std::array kTitles = {
    "Monthly sales by region", "Open orders backlog",   "Aged receivables",
    "Stock valuation",         "Purchase commitments",  "Payroll summary",
    "Service calls closed",    "Freight cost analysis", "Cash position",
    "Customer returns",        "Vendor performance",    "Budget against actual",
};
constexpr std::array kDepartments = {"Sales",   "Finance", "Warehouse", "Purchasing",
                                     "Payroll", "Service", "Logistics", "Treasury"};
constexpr std::array kOwners = {"JMILLER", "AKOWALSKI", "RNAKAMURA", "SOKAFOR",
                                "LBERGER", "TFONSECA",  "MDUBOIS",   "EJOHANSEN"};
constexpr std::array kItems = {
    "Invoice Baker & Sons",   "Credit note Alder Supply", "Freight Northline Haulage",
    "Stock count adjustment", "Order Hartwell Interiors", "Payment Quayside Metals",
    "Return Pemberton Foods", "Service visit Orchard Rd", "Transfer to main account",
    "Accrual utilities",      "Overtime warehouse shift", "Discount Fairmont Retail",
};
constexpr std::array kAccounts = {"4000-SALES", "4100-SERV", "5000-COGS", "5200-FRGHT",
                                  "6100-WAGES", "6500-UTIL", "1100-BANK", "1200-RECV"};

template <typename Pick>
const char* pick(std::mt19937& random, const Pick& choices) {
  // Both bounds of the distribution are inclusive, hence the size less one.
  return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
}

// Blanks the whole field before copying, so short text is padded with spaces and long text is cut
// at `width`. No terminator is stored: "OK" in a field of 4 becomes OK and two spaces.
void put_text(std::span<uint8_t> record, std::size_t offset, std::size_t width,
              std::string_view text) {
  std::memset(record.data() + offset, ' ', width);
  std::memcpy(record.data() + offset, text.data(), std::min(width, text.size()));
}

// The type of `value` decides how many bytes are written, so callers pass 32-bit values for the
// 4-byte fields. Copying bytes also permits unaligned offsets, such as 58 in a detail.
template <typename T>
void put_number(std::span<uint8_t> record, std::size_t offset, T value) {
  std::memcpy(record.data() + offset, &value, sizeof value);  // little-endian on the host
}

void put_date(std::span<uint8_t> record, std::size_t offset, std::mt19937& random) {
  const int year = std::uniform_int_distribution<int>(2019, 2026)(random);
  const int month = std::uniform_int_distribution<int>(1, 12)(random);
  // Stopping at 28 gives a real date in every month, February included.
  const int day = std::uniform_int_distribution<int>(1, 28)(random);
  char text[9];
  std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
  put_text(record, offset, 8, std::string_view(text, 8));
}

// The fields lie end to end and fill the record: 4 + 30 + 20 + 12 + 8 + 2 + 4 + 32 = 112 bytes.
void fill_header(std::span<uint8_t> record, uint32_t report, uint32_t lines, std::mt19937& random) {
  std::fill(record.begin(), record.end(), ' ');
  put_number(record, 0, report);
  put_text(record, 4, 30, pick(random, kTitles));
  put_text(record, 34, 20, pick(random, kDepartments));
  put_text(record, 54, 12, pick(random, kOwners));
  put_date(record, 66, random);
  // One value of the ten from 0 to 9 gives HD, so about a tenth of the headers carry it.
  put_text(record, 74, 2, std::uniform_int_distribution<int>(0, 9)(random) == 0 ? "HD" : "OK");
  put_number(record, 76, lines);
  put_text(record, 80, 32, "Printed weekly, kept 7 years");
}

// Here too the fields leave no gap: 4 + 4 + 40 + 10 + 4 + 8 + 428 = 498 bytes.
void fill_detail(std::span<uint8_t> record, uint32_t report, uint32_t line, std::mt19937& random) {
  std::fill(record.begin(), record.end(), ' ');
  put_number(record, 0, report);
  put_number(record, 4, line);
  put_text(record, 8, 40, pick(random, kItems));
  put_text(record, 48, 10, pick(random, kAccounts));
  put_number(record, 58, std::uniform_int_distribution<int32_t>(-250000, 2500000)(random));
  put_date(record, 62, random);
  put_text(record, 70, 428,
           "Entered from the daily batch; see the ledger for the supporting documents.");
}

// Makes the record file at `path` with the records of `next`; throws naming the file.
void write_file(const std::string& path, const records::Layout& layout,
                const records::RecordSource& next) {
  const records::Status status = records::create_filled_record_file(path, layout, next);
  if (status != records::Status::ok) {
    fail(path, "cannot make the record file: " + std::string(records::status_text(status)));
  }
}

records::Key uint_key(std::initializer_list<std::pair<uint16_t, uint16_t>> segments,
                      bool duplicates) {
  records::Key key;
  for (const auto& [offset, length] : segments) {
    key.segments.push_back({offset, length, records::SegmentType::unsigned_integer});
  }
  key.duplicates = duplicates;
  return key;
}

records::Key string_key(uint16_t offset, uint16_t length, bool duplicates) {
  return {{{offset, length, records::SegmentType::string}}, duplicates};
}

}  // namespace

records::Layout header_layout() {
  return {kHeaderLength, {uint_key({{0, 4}}, false), string_key(4, 30, true)}};
}

records::Layout detail_layout() {
  // Key 1 joins two segments and refuses duplicates, so a report must never get the same line
  // number twice; the numbering in write_sample_files keeps to that, for orphans too.
  return {kDetailLength,
          {uint_key({{0, 4}}, true), uint_key({{0, 4}, {4, 4}}, false), string_key(48, 10, true)}};
}

void create_empty(const std::string& path, const records::Layout& layout) {
  const records::Status status = records::create_record_file(path, layout);
  if (status != records::Status::ok) {
    fail(path, "cannot create a record file: " + std::string(records::status_text(status)));
  }
}

void check_counts(const SampleCounts& counts) {
  if (counts.orphans > counts.details) {
    throw CommandError(
        "--orphans may not be more than --details (the orphans are among the details)");
  }
  // With no headers, every line has to be an orphan, because there is no report to draw for any
  // other.
  if (counts.headers == 0 && counts.details > counts.orphans) {
    throw CommandError("--details beyond the orphans need at least one header (--headers)");
  }
}

void write_sample_files(const std::string& data_directory, const SampleCounts& counts,
                        uint32_t seed,
                        const std::function<void(const char* file, uint64_t records)>& progress) {
  // Checked before a file is made, so unusable counts leave nothing on disk.
  check_counts(counts);
  constexpr uint64_t kProgressEvery = 20000;
  // Reports at each multiple of kProgressEvery and once more at the end: 45000 records give calls
  // at 20000, 40000 and 45000.
  const auto report = [&](const char* file, uint64_t records, bool last) {
    if (progress && (last || records % kProgressEvery == 0)) {
      progress(file, records);
    }
  };
  std::mt19937 random(seed);

  // The lines first, each made as it is stored, so that none is kept: whether it is an orphan
  // (exactly `orphans` of them, each place as likely as any other), else its report, drawn at
  // random; its line number counts the lines of that report so far. The headers, made after,
  // tell how many lines each report got.
  std::vector<uint32_t> lines_of(counts.headers, 0);
  uint64_t places_left = counts.details;
  uint32_t orphans_left = counts.orphans;
  uint32_t orphans_made = 0;
  uint64_t written = 0;
  write_file(data_directory + "/" + kDetailFile, detail_layout(), [&](std::span<uint8_t> record) {
    // Tested before the draw below, whose upper bound would wrap round at zero places.
    if (places_left == 0) {
      report(kDetailFile, written, true);
      return false;
    }
    // The chance is orphans_left out of places_left, which makes the total exact. With 1 orphan in
    // 3 places it is 1/3, then 1/2 if still unplaced, then certain; once none are left, no draw is
    // below 0.
    const bool orphan =
        std::uniform_int_distribution<uint64_t>(0, places_left - 1)(random) < orphans_left;
    --places_left;
    if (orphan) {
      fill_detail(record, kFirstOrphan + orphans_made / 3, orphans_made % 3 + 1, random);
      ++orphans_made;
      --orphans_left;
    } else {
      const uint32_t header =
          std::uniform_int_distribution<uint32_t>(0, counts.headers - 1)(random);
      // Incremented before use, so the lines of a report are numbered from 1 and the tally ends as
      // its line count.
      fill_detail(record, kFirstReport + header, ++lines_of[header], random);
    }
    report(kDetailFile, ++written, false);
    return true;
  });

  // Headers stored out of key order: most in order, some added late.
  std::vector<uint32_t> order(counts.headers);
  std::iota(order.begin(), order.end(), 0);
  // Every seventh place swaps with itself or a later one. Swapping keeps each index exactly once,
  // so the unique report number never repeats. The i + 1 form also copes with zero headers, where
  // headers - 1 would wrap.
  for (uint32_t i = 0; i + 1 < counts.headers; i += 7) {
    std::swap(order[i],
              order[std::uniform_int_distribution<uint32_t>(i, counts.headers - 1)(random)]);
  }
  written = 0;
  write_file(data_directory + "/" + kHeaderFile, header_layout(), [&](std::span<uint8_t> record) {
    if (written == order.size()) {
      report(kHeaderFile, written, true);
      return false;
    }
    // The shuffled index selects both the report number and its tally, so each count stays with
    // its report wherever the header is stored.
    const uint32_t header = order[written];
    fill_header(record, kFirstReport + header, lines_of[header], random);
    report(kHeaderFile, ++written, false);
    return true;
  });
}

}  // namespace qfix_tool
