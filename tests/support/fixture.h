// Test fixtures on the real file system: a private temporary directory and
// small executables written by the test.
#pragma once

#include <string>
#include <string_view>

namespace brevane::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Writes `content` to `path` with permission bits `mode` (creating parents).
void writeFile(const std::string& path, std::string_view content, unsigned mode = 0644);
// Writes an executable shell script: "#!/bin/sh\n" + body.
void writeScript(const std::string& path, std::string_view body);
std::string readFile(const std::string& path);

// Sets an environment variable for the life of the object, restoring it after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);  // nullptr unsets
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Number of open descriptors of this process.
int openDescriptorCount();

}  // namespace brevane::test
