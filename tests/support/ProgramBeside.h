// Finds a helper program for a test: the copy beside the running test program, where a run as
// another user puts one, or else the one the build made.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace enginetest {

// The path of `name` in the running test program's own folder when a file of that name is
// there, else `built`. A run as another user copies the test program and the helpers it runs
// into a folder that user may enter, since the build tree may lie where it may not (a clone in
// a folder of mode 0700). Never throws; when /proc/self/exe cannot be read it returns `built`.
inline std::string ProgramBesideOrBuilt(const std::string& name, const std::string& built) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return built;
  }
  const std::filesystem::path beside = self.parent_path() / name;
  return std::filesystem::is_regular_file(beside, error) ? beside.string() : built;
}

}  // namespace enginetest
