// A lock of a file as a run of the module holds its tree's lock file, or as the record manager
// holds a claim: the platform's lock of the record manager (flock, or LockFileEx at 2^62).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/records/file_calls.h"

class HeldLock {
 public:
  // Locks the file at `path` exclusively for as long as this lives; a failure fails the test.
  explicit HeldLock(const std::string& path) {
    records::Status status = records::Status::ok;
    handle_ = records::file_calls::open_for_claim(path, status);
    EXPECT_EQ(status, records::Status::ok) << path;
    EXPECT_EQ(records::file_calls::try_lock(handle_, records::file_calls::Lock::exclusive),
              records::Status::ok);
  }
  ~HeldLock() { records::file_calls::close(handle_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  records::file_calls::Handle handle_ = records::file_calls::kNoHandle;
};
