// The file operations of the updater, behind a narrow handle so that tests can make any single
// step fail. The operating system's implementation is OsFiles().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/base/errors.h"

namespace vyx::update {

// A failed file operation: "<op> <path>: <reason>", carrying the system's error code so that
// callers can tell a permission problem from others.
class FileError final : public common::ErrorBase {
 public:
  FileError(std::string text, std::error_code code) : text_(std::move(text)), code_(code) {}
  std::string Text() const override { return text_; }
  std::error_code code() const { return code_; }

 private:
  std::string text_;
  std::error_code code_;
};

// Makes a FileError for the operation `op` on `path`.
Error MakeFileError(std::string_view op, const std::string& path, std::error_code code);

// True when the chain holds a FileError whose code is "permission denied" or "operation not
// permitted".
bool IsPermissionDenied(const Error& err);

// An open file being written. Close flushes the data to the disk; it must be called once.
class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual Error Write(std::string_view data) = 0;
  virtual Error Close() = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  // The whole content of a file.
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Replaces the content of `path` through a temporary file in the same directory; a new file gets
  // `mode`, an existing one keeps its own.
  virtual Error ReplaceFile(const std::string& path, std::string_view content, unsigned mode) = 0;
  // Creates `path` (or empties an existing file) for writing; either way the file gets `mode`.
  virtual Result<std::unique_ptr<FileSink>> Create(const std::string& path, unsigned mode) = 0;
  virtual Error Rename(const std::string& from, const std::string& to) = 0;
  // Removes a file; a missing file is an error too.
  virtual Error Remove(const std::string& path) = 0;
};

// The operating system's files.
Files& OsFiles();

}  // namespace vyx::update
