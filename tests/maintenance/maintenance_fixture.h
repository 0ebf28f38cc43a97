// A host tree on disk for the maintenance operations: templates in MODULES/QFIX/EMPTY, live
// files in DATA, record files in the fake record manager's format, and the main screen loaded.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "maintenance/rebuild.h"
#include "maintenance/record_files.h"
#include "maintenance/tree_claim.h"
#include "module/file_layer.h"
#include "module/qfix.h"
#include "report/run_report.h"
#include "tests/fake/fake_host.h"
#include "tests/support/files.h"

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path().string() + "/";
    std::filesystem::create_directories(dir.path() / "MODULES/QFIX/EMPTY");
    std::filesystem::create_directories(dir.path() / "DATA");
    FakeRecords::write_file(native("MODULES/QFIX/EMPTY/QHEAD.DBF"), kHeaderLength, {});
    FakeRecords::write_file(native("MODULES/QFIX/EMPTY/QREP.DBF"), kDetailLength, {});
    reset_host();
  }

  // A fresh fake host on the same tree, and the module as a fresh load holds it, with the main
  // screen loaded and no report yet.
  void reset_host() {
    host = &fake_reset();
    host->root_prefix = root;
    host->data_prefix = root + "DATA\\";
    host->screens.push_back(std::make_unique<ScrScreen>(ScrScreen{1, "screen", 0}));
    module_reset();
    module_state.context = &host->context;
    module_state.main_screen = host->screens.back().get();
    std::filesystem::remove(native("MODULES/QFIX/FIXLOG.TXT"));
  }
  void TearDown() override { file_calls_reset(); }

  std::string native(const std::string& relative) const { return root + relative; }

  // The module's own paths, as they appear in report lines and calls.
  std::string live_path(const char* file) const { return root + "DATA\\" + file; }
  std::string rebuilt_path(const char* file) const { return root + "MODULES\\QFIX\\TEMP\\" + file; }
  std::string template_path(const char* file) const {
    return root + "MODULES\\QFIX\\EMPTY\\" + file;
  }

  void set_live(const std::vector<FakeRecord>& headers, const std::vector<FakeRecord>& details) {
    FakeRecords::write_file(native("DATA/QHEAD.DBF"), kHeaderLength, headers);
    FakeRecords::write_file(native("DATA/QREP.DBF"), kDetailLength, details);
  }
  std::vector<FakeRecord> live_headers() const {
    return FakeRecords::read_file(native("DATA/QHEAD.DBF"));
  }
  std::vector<FakeRecord> live_details() const {
    return FakeRecords::read_file(native("DATA/QREP.DBF"));
  }

  // The lines of FIXLOG.TXT between its page header and the trailer, without line ends.
  std::vector<std::string> report_lines() const {
    std::vector<std::string> found;
    const std::string path = native("MODULES/QFIX/FIXLOG.TXT");
    if (!file_exists(path)) {
      return found;
    }
    const std::string text = read_bytes(path);
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) {
        end = text.size();
      }
      std::string line = text.substr(at, end - at);
      at = end + 2;
      if (line.starts_with("---") || line.starts_with(" ** Fix Report Log") ||
          line.starts_with("   ** report complete") || line.empty() || line == "\f") {
        continue;
      }
      if (line.starts_with("\f")) {
        line.erase(0, 1);
      }
      found.push_back(line);
    }
    return found;
  }

  static std::vector<FakeRecord> headers(std::initializer_list<uint32_t> leading) {
    std::vector<FakeRecord> records;
    for (uint32_t value : leading) {
      records.push_back(fake_record(kHeaderLength, value));
    }
    return records;
  }
  // `count` detail records of the header `leading`, tagged 0, 1, ...
  static std::vector<FakeRecord> details(uint32_t leading, int count) {
    std::vector<FakeRecord> records;
    for (int i = 0; i < count; ++i) {
      records.push_back(fake_record(kDetailLength, leading, static_cast<uint8_t>(i)));
    }
    return records;
  }
  static std::vector<FakeRecord> join(std::initializer_list<std::vector<FakeRecord>> parts) {
    std::vector<FakeRecord> all;
    for (const auto& part : parts) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  FakeHost* host = nullptr;
  TempDir dir;
  std::string root;
};
