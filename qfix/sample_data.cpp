/*
 * Builds a pair of linked record files from made-up data: one record per report in QHEAD.DBF and
 * one per report line in QREP.DBF. All report and line pairs are drawn first, because a header
 * record stores how many lines its report received. Both sets are then put out of order and
 * inserted one by one into newly created files, the headers closed before the details are opened.
 * One random generator runs through the whole job, so the order of the draws is part of the
 * result. Any record file status other than ok becomes a std::runtime_error.
 */
#include "qfix/sample_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/records/record_file.h"

namespace qfix_tool {
namespace {

// The record lengths equal the end of the last field written: 80 + 32 = 112 for a header, 70 + 428
// = 498 for a detail.
constexpr uint16_t kHeaderLength = 112;
constexpr uint16_t kDetailLength = 498;
// Real and orphan report numbers stay apart up to 800000 headers, whose last number is 100001 +
// 799999 = 900000.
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

// A template because the arrays differ in length. The array must not be empty: size() - 1 would
// wrap round to a huge upper bound.
template <typename Pick>
const char* pick(std::mt19937& random, const Pick& choices) {
  return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
}

// Fills the field with spaces, then copies at most `width` bytes, so short text is padded, long
// text is cut and no terminating zero is stored. The caller keeps offset + width within the
// record.
void put_text(std::vector<uint8_t>& record, std::size_t offset, std::size_t width,
              const std::string& text) {
  std::memset(record.data() + offset, ' ', width);
  std::memcpy(record.data() + offset, text.data(), std::min(width, text.size()));
}

template <typename T>
void put_number(std::vector<uint8_t>& record, std::size_t offset, T value) {
  // The type of `value` sets how many bytes are written, so it must match the field's width.
  // Copying bytes also allows offsets such as 58 that are not aligned for a 4-byte number.
  std::memcpy(record.data() + offset, &value, sizeof value);  // little-endian on the host
}

std::string date_text(std::mt19937& random) {
  const int year = std::uniform_int_distribution<int>(2019, 2026)(random);
  const int month = std::uniform_int_distribution<int>(1, 12)(random);
  // Stopping at 28 gives a valid date in every month, February included.
  const int day = std::uniform_int_distribution<int>(1, 28)(random);
  // Eight digits and the terminating zero.
  char text[9];
  std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
  return text;
}

// `lines` must be the report's final line count. The fields cover the record without gaps, and the
// offsets of the report and the title are repeated in header_layout().
std::vector<uint8_t> header_record(uint32_t report, uint32_t lines, std::mt19937& random) {
  std::vector<uint8_t> record(kHeaderLength, ' ');
  put_number(record, 0, report);
  put_text(record, 4, 30, pick(random, kTitles));
  put_text(record, 34, 20, pick(random, kDepartments));
  put_text(record, 54, 12, pick(random, kOwners));
  put_text(record, 66, 8, date_text(random));
  // About one header in ten gets "HD".
  put_text(record, 74, 2, std::uniform_int_distribution<int>(0, 9)(random) == 0 ? "HD" : "OK");
  put_number(record, 76, lines);
  put_text(record, 80, 32, "Printed weekly, kept 7 years");
  return record;
}

std::vector<uint8_t> detail_record(uint32_t report, uint32_t line, std::mt19937& random) {
  std::vector<uint8_t> record(kDetailLength, ' ');
  put_number(record, 0, report);
  put_number(record, 4, line);
  put_text(record, 8, 40, pick(random, kItems));
  put_text(record, 48, 10, pick(random, kAccounts));
  // int32_t is spelled out to fill exactly the four bytes from 58 to the date at 62; amounts may
  // be negative.
  put_number(record, 58, std::uniform_int_distribution<int32_t>(-250000, 2500000)(random));
  put_text(record, 62, 8, date_text(random));
  put_text(record, 70, 428,
           "Entered from the daily batch; see the ledger for the supporting documents.");
  return record;
}

records::RecordFile open_new(const std::string& path, const records::Layout& layout) {
  create_empty(path, layout);
  records::RecordFile::Opened opened = records::RecordFile::open(path);
  if (opened.status != records::Status::ok) {
    throw std::runtime_error(path + ": " + std::string(records::status_text(opened.status)));
  }
  // The file is taken out only after the status check above.
  return std::move(*opened.file);
}

void insert_or_fail(records::RecordFile& file, const std::vector<uint8_t>& record,
                    const std::string& path) {
  const records::Status status = file.insert(record);
  if (status != records::Status::ok) {
    throw std::runtime_error(
        path + ": cannot insert a record: " + std::string(records::status_text(status)));
  }
}

// Closing explicitly lets a failure at that point reach the caller as an exception.
void close_or_fail(records::RecordFile& file, const std::string& path) {
  const records::Status status = file.close();
  if (status != records::Status::ok) {
    throw std::runtime_error(path + ": " + std::string(records::status_text(status)));
  }
}

// Each pair is (offset, length) in the record; several pairs make one compound key, in the order
// given.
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
  // The report number is unique. Titles must allow duplicates, as they come from a list of only
  // twelve.
  return {kHeaderLength, {uint_key({{0, 4}}, false), string_key(4, 30, true)}};
}

records::Layout detail_layout() {
  return {kDetailLength,
          {uint_key({{0, 4}}, true), uint_key({{0, 4}, {4, 4}}, false), string_key(48, 10, true)}};
}

void create_empty(const std::string& path, const records::Layout& layout) {
  const records::Status status = records::create_record_file(path, layout);
  if (status != records::Status::ok) {
    throw std::runtime_error(
        path + ": cannot create a record file: " + std::string(records::status_text(status)));
  }
}

// An exception part way leaves the files made so far on disk, as nothing here removes them.
void write_sample_files(const std::string& data_directory, const SampleCounts& counts,
                        uint32_t seed,
                        const std::function<void(const char* file, uint64_t records)>& progress) {
  constexpr uint64_t kProgressEvery = 20000;
  // Calls back at every 20000th record and once more at the end, even for an empty file: 45000
  // records give 20000, 40000 and 45000.
  const auto report = [&](const char* file, uint64_t records, bool last) {
    if (progress && (last || records % kProgressEvery == 0)) {
      progress(file, records);
    }
  };
  // An added, removed or moved draw changes all data drawn after it for the same seed.
  std::mt19937 random(seed);
  // Which report each line belongs to: spread at random over the reports.
  std::vector<uint32_t> lines_of(counts.headers, 0);
  std::vector<std::pair<uint32_t, uint32_t>> lines;  // (report, line number)
  lines.reserve(counts.details + counts.orphans);
  // Without headers no details are made, which also keeps counts.headers - 1 below from wrapping.
  for (uint32_t i = 0; i < counts.details && counts.headers > 0; ++i) {
    const uint32_t header = std::uniform_int_distribution<uint32_t>(0, counts.headers - 1)(random);
    // The count is raised before use, so each report's lines run 1, 2, 3 without gaps and lines_of
    // ends up holding the totals for the headers.
    lines.emplace_back(kFirstReport + header, ++lines_of[header]);
  }
  for (uint32_t i = 0; i < counts.orphans; ++i) {
    lines.emplace_back(kFirstOrphan + i / 3, i % 3 + 1);
  }
  // Line numbers are already fixed, so only the order of insertion changes.
  std::shuffle(lines.begin(), lines.end(), random);

  // Headers stored out of key order: most in order, some added late.
  std::vector<uint32_t> order(counts.headers);
  std::iota(order.begin(), order.end(), 0);
  // Every seventh place is swapped with itself or a later one. Swaps keep each index present
  // exactly once, so no report number is inserted twice.
  for (uint32_t i = 0; i + 1 < counts.headers; i += 7) {
    std::swap(order[i],
              order[std::uniform_int_distribution<uint32_t>(i, counts.headers - 1)(random)]);
  }

  const std::string header_path = data_directory + "/QHEAD.DBF";
  records::RecordFile headers = open_new(header_path, header_layout());
  uint64_t written = 0;
  for (uint32_t header : order) {
    insert_or_fail(headers, header_record(kFirstReport + header, lines_of[header], random),
                   header_path);
    report("QHEAD.DBF", ++written, false);
  }
  report("QHEAD.DBF", written, true);
  close_or_fail(headers, header_path);

  const std::string detail_path = data_directory + "/QREP.DBF";
  records::RecordFile details = open_new(detail_path, detail_layout());
  written = 0;
  for (const auto& [report_number, line] : lines) {
    insert_or_fail(details, detail_record(report_number, line, random), detail_path);
    report("QREP.DBF", ++written, false);
  }
  report("QREP.DBF", written, true);
  close_or_fail(details, detail_path);
}

}  // namespace qfix_tool
