// A folder of its own for one test, under the system's temporary folder, removed with everything
// in it when the object goes: the one temporary folder of every suite, on every system.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace testsupport {

class TemporaryFolder {
 public:
  // Makes a new folder of a random name that no file had (a name taken is never reused, so
  // nothing another user made is entered), open to this user alone where the system has modes;
  // fails the test, with the reason, when none can be made, and Path() is then empty.
  TemporaryFolder() {
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && !error; ++attempt) {
      const std::filesystem::path candidate =
          parent / ("ibapitest-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, error)) {
        std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        path_ = candidate.string();
        return;
      }
    }
    ADD_FAILURE() << "no temporary folder could be made: "
                  << (error ? error.message() : "every name tried was taken");
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `name` in the folder.
  std::string Path(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
  }
  // Writes `text` as it is to the file `name` in the folder, replacing it, and gives its path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << text;
    return Path(name);
  }

 private:
  std::string path_;
};

}  // namespace testsupport
