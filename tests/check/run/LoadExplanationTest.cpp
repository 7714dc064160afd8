// The sentences for a library that would not load, and the files that are no library.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/program/CommandLine.h"
#include "check/program/ProgramEnd.h"
#include "check/report/TextAndJson.h"
#include "check/run/CheckRun.h"
#include "check/run/ClientFailure.h"
#include "check/run/DatabaseInfo.h"
#include "check/run/ExitStatus.h"
#include "check/run/LoadExplanation.h"
#include "check/run/Report.h"
#include "interface/ClientCodes.h"

namespace {

using namespace check;

struct ExplanationCase {
  const char* what;
  LoadFailure failure;
  const char* sentence;  // empty: no sentence
};

void PrintTo(const ExplanationCase& explanation, std::ostream* out) { *out << explanation.what; }

class LoadExplanationTable : public testing::TestWithParam<ExplanationCase> {};

TEST_P(LoadExplanationTable, GivesItsSentence) {
  const auto sentence = ExplainLoadFailure(GetParam().failure);
  EXPECT_EQ(sentence.value_or(""), GetParam().sentence) << GetParam().what;
}

const std::vector<std::string> ThreeFolders = {"/a", "/b", "/c"};

LoadFailure Failure(const char* name, const char* reason, unsigned long code = 0,
                    std::optional<std::string> file = std::nullopt,
                    FileKind kind = FileKind::Missing, std::vector<std::string> searched = {}) {
  return LoadFailure{name, reason, code, std::move(file), kind, std::move(searched)};
}

INSTANTIATE_TEST_SUITE_P(
    LoadExplanation, LoadExplanationTable,
    testing::Values(
        ExplanationCase{"32-bit ELF",
                        Failure("/x/gds32.dll", "/x/gds32.dll: wrong ELF class: ELFCLASS32"),
                        "The file is a 32-bit library, but this program is 64-bit: it needs the "
                        "64-bit client library."},
        ExplanationCase{"a Windows DLL on Linux",
                        Failure("gds32.dll", "/x/gds32.dll: invalid ELF header", 0, "/x/gds32.dll",
                                FileKind::Pe32),
                        "The file is a Windows DLL, which this system cannot load: it needs a "
                        "client library built for this system."},
        ExplanationCase{"a text file",
                        Failure("/x/gds32.dll", "/x/gds32.dll: file too short", 0, "/x/gds32.dll",
                                FileKind::Other),
                        "The file is not a library of this system at all."},
        ExplanationCase{
            "a missing dependency",
            Failure("/x/gds32.dll",
                    "libgone.so: cannot open shared object file: No such file or directory", 0,
                    "/x/gds32.dll", FileKind::Elf64),
            "The library was found, but a library it needs is missing: libgone.so."},
        ExplanationCase{
            "nothing found on POSIX",
            Failure("gds32.dll",
                    "gds32.dll: cannot open shared object file: No such file or directory", 0,
                    std::nullopt, FileKind::Missing, ThreeFolders),
            "No file named gds32.dll was found in the 3 folders searched."},
        ExplanationCase{
            "a file this user may not read, found on the search",
            Failure("gds32.dll",
                    "/opt/fb/gds32.dll: cannot open shared object file: Permission denied", 0,
                    "/opt/fb/gds32.dll", FileKind::Missing, ThreeFolders),
            "The file /opt/fb/gds32.dll exists, but this user may not read it (or a folder on "
            "its path): the loader needs read permission on it."},
        ExplanationCase{
            "a file this user may not read, by a bare name",
            Failure("gds32.dll", "gds32.dll: cannot open shared object file: Permission denied", 0,
                    "/opt/fb/gds32.dll", FileKind::Missing, ThreeFolders),
            "The file /opt/fb/gds32.dll exists, but this user may not read it (or a folder on "
            "its path): the loader needs read permission on it."},
        ExplanationCase{
            "a dependency this user may not read",
            Failure("/x/gds32.dll", "libdep.so: cannot open shared object file: Permission denied",
                    0, "/x/gds32.dll", FileKind::Elf64),
            "The library was found, but this user may not read a library it needs: libdep.so."},
        ExplanationCase{"error 5 for a found DLL",
                        Failure("gds32.dll", "error 5: Access is denied.", 5, "C:\\p\\gds32.dll",
                                FileKind::Missing),
                        "The file C:\\p\\gds32.dll exists, but this user may not read it (or a "
                        "folder on its path): the loader needs read permission on it."},
        ExplanationCase{"error 193 for a 32-bit DLL",
                        Failure("gds32.dll", "error 193: not a valid Win32 application", 193,
                                "C:\\p\\gds32.dll", FileKind::Pe32),
                        "The file is a 32-bit DLL, but this program is 64-bit: it needs the "
                        "64-bit client library."},
        ExplanationCase{"error 193 for a text file",
                        Failure("gds32.dll", "error 193", 193, "C:\\p\\gds32.dll", FileKind::Other),
                        "The file is not a library of this system at all."},
        ExplanationCase{
            "error 126 with nothing found",
            Failure("gds32.dll", "error 126", 126, std::nullopt, FileKind::Missing, {"C:\\p"}),
            "No file named gds32.dll was found in the 1 folder searched."},
        ExplanationCase{"error 126 for a found DLL",
                        Failure("gds32.dll", "error 126", 126, "C:\\p\\gds32.dll", FileKind::Pe64),
                        "The DLL was found at C:\\p\\gds32.dll, but a DLL it needs is missing."},
        ExplanationCase{"an unknown reason", Failure("gds32.dll", "something else"), ""}),
    [](const testing::TestParamInfo<ExplanationCase>& explanation) {
      std::string name;
      for (const char* c = explanation.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

TEST(NotRegularFile, EachKindIsNamedAndARegularOrMissingFileIsLeftToTheLoader) {
  using Type = std::filesystem::file_type;
  for (const Type type : {Type::regular, Type::not_found, Type::none, Type::unknown}) {
    EXPECT_FALSE(NotRegularFileRefusal("/x/lib.so", type).has_value());
  }
  const std::vector<std::pair<Type, std::string>> refused = {
      {Type::fifo, "/x/lib.so: Is a named pipe (FIFO), not a regular file."},
      {Type::directory, "/x/lib.so: Is a directory"},
      {Type::character, "/x/lib.so: Is a device, not a regular file."},
      {Type::block, "/x/lib.so: Is a device, not a regular file."},
      {Type::socket, "/x/lib.so: Is a socket, not a regular file."},
  };
  for (const auto& [type, reason] : refused) {
    const auto refusal = NotRegularFileRefusal("/x/lib.so", type);
    ASSERT_TRUE(refusal.has_value()) << reason;
    EXPECT_EQ(refusal->first, reason);
    EXPECT_FALSE(refusal->second.empty()) << reason;
  }
}

}  // namespace
