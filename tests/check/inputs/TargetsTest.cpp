// The targets list: its lines, its refusals naming the line, and reading as it is pulled.
#include "check/inputs/Targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace {

using check::fleet::NextTarget;
using check::fleet::Target;
using check::fleet::TargetListReader;
using check::fleet::TargetsEnd;
using check::fleet::TargetsError;

// Everything a reader of `text` gives, to its end or its refusal.
struct ReadAll {
  std::vector<Target> Targets;
  std::optional<std::string> Error;
};

ReadAll ReadText(const std::string& text) {
  testsupport::TemporaryFolder folder;
  const std::string path = folder.Write("targets", text);
  auto opened = TargetListReader::Open(path);
  ReadAll all;
  if (auto* error = std::get_if<TargetsError>(&opened)) {
    all.Error = error->Message;
    return all;
  }
  auto& reader = *std::get<0>(opened);
  for (;;) {
    NextTarget next = reader.Next();
    if (auto* target = std::get_if<Target>(&next)) {
      all.Targets.push_back(*target);
    } else if (auto* error = std::get_if<TargetsError>(&next)) {
      all.Error = error->Message;
      // A refusal stays: the reader does not resume after it.
      EXPECT_TRUE(std::holds_alternative<TargetsError>(reader.Next()));
      return all;
    } else {
      EXPECT_TRUE(std::holds_alternative<TargetsEnd>(reader.Next()));
      return all;
    }
  }
}

struct LinesCase {
  const char* Name;
  std::string Text;
  // database, user ("" none), line
  std::vector<std::tuple<std::string, std::optional<std::string>, std::size_t>> Expected;
};

class TargetLines : public testing::TestWithParam<LinesCase> {};

TEST_P(TargetLines, GiveTheTargetsInOrder) {
  const LinesCase& c = GetParam();
  const ReadAll all = ReadText(c.Text);
  ASSERT_FALSE(all.Error) << *all.Error;
  ASSERT_EQ(all.Targets.size(), c.Expected.size());
  for (std::size_t i = 0; i < c.Expected.size(); ++i) {
    const auto& [database, user, line] = c.Expected[i];
    EXPECT_EQ(all.Targets[i].Database, database) << "target " << i;
    EXPECT_EQ(all.Targets[i].User, user) << "target " << i;
    EXPECT_EQ(all.Targets[i].Line, line) << "target " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TargetLines,
    testing::Values(
        LinesCase{"Plain", "a.fdb\nhost:/b.fdb\n", {{"a.fdb", {}, 1}, {"host:/b.fdb", {}, 2}}},
        LinesCase{"WithUsers",
                  "a.fdb\tSYSDBA\nb.fdb \t bob \n",
                  {{"a.fdb", "SYSDBA", 1}, {"b.fdb", "bob", 2}}},
        LinesCase{"CommentsAndBlanks",
                  "# the fleet\n\n   \n a.fdb # first\n\t\n#b.fdb\nc.fdb\n",
                  {{"a.fdb", {}, 4}, {"c.fdb", {}, 7}}},
        LinesCase{
            "CrLfAndNoLastLineEnd", "a.fdb\tann\r\nb.fdb", {{"a.fdb", "ann", 1}, {"b.fdb", {}, 2}}},
        LinesCase{"ByteOrderMark",
                  "\xEF\xBB\xBF"
                  "a.fdb\n",
                  {{"a.fdb", {}, 1}}},
        LinesCase{"EmptyList", "", {}},
        LinesCase{"ExactlyTheLongestLine",
                  std::string(check::fleet::MaxTargetLineBytes, 'x') + "\r\n",
                  {{std::string(check::fleet::MaxTargetLineBytes, 'x'), {}, 1}}}),
    [](const testing::TestParamInfo<LinesCase>& param) { return param.param.Name; });

struct RefusalCase {
  const char* Name;
  std::string Text;
  const char* Expected;  // a part of the message
};

class TargetRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(TargetRefusals, NameTheLine) {
  const RefusalCase& c = GetParam();
  const ReadAll all = ReadText(c.Text);
  ASSERT_TRUE(all.Error) << "no refusal; " << all.Targets.size() << " targets read";
  EXPECT_NE(all.Error->find(c.Expected), std::string::npos) << *all.Error;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TargetRefusals,
    testing::Values(
        RefusalCase{"LongLine",
                    "a.fdb\n" + std::string(check::fleet::MaxTargetLineBytes + 1, 'x') + "\n",
                    "line 2: the line is longer than 32768 bytes"},
        RefusalCase{"LongLastLineWithoutEnd",
                    "a.fdb\n\n" + std::string(check::fleet::MaxTargetLineBytes + 2, 'x'),
                    "line 3: the line is longer than 32768 bytes"},
        RefusalCase{"Nul", std::string("a.fdb\nb\0c.fdb\n", 14), "line 2: the line holds a NUL"},
        RefusalCase{"NulInUser", std::string("a.fdb\tbo\0b\n", 11), "line 1: the line holds a NUL"},
        RefusalCase{"TwoTabs", "a.fdb\tbob\tx\n", "line 1: the line holds more than one tab"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.Name; });

TEST(TargetFiles, RefusesAMissingFileAFolderAndALargeFile) {
  testsupport::TemporaryFolder folder;
  const std::string large = folder.Path("large");
  { std::ofstream(large).put('x'); }
  std::filesystem::resize_file(large, check::fleet::MaxTargetsFileBytes + 1);
  const std::string exact = folder.Path("exact");
  { std::ofstream(exact).put('x'); }
  std::filesystem::resize_file(exact, check::fleet::MaxTargetsFileBytes);

  const std::pair<std::string, std::string> cases[] = {
      {folder.Path("nothing"), "does not exist"},
      {folder.Path(""), "is a folder"},
      {large, "holds 16777217 bytes, more than the 16777216"},
  };
  for (const auto& [path, expected] : cases) {
    auto opened = TargetListReader::Open(path);
    ASSERT_TRUE(std::holds_alternative<TargetsError>(opened)) << path;
    const std::string& message = std::get<TargetsError>(opened).Message;
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    EXPECT_NE(message.find("The targets file \""), std::string::npos) << message;
  }
  EXPECT_FALSE(std::holds_alternative<TargetsError>(TargetListReader::Open(exact)));
}

TEST(TargetFiles, ReadsAHundredThousandLinesToTheirEnd) {
  std::string text;
  for (int i = 0; i < 100000; ++i) {
    text += "host" + std::to_string(i % 7) + ":/db/" + std::to_string(i) + ".fdb\tuser\n";
  }
  const ReadAll all = ReadText(text);
  ASSERT_FALSE(all.Error) << *all.Error;
  ASSERT_EQ(all.Targets.size(), 100000u);
  EXPECT_EQ(all.Targets.back().Database, "host4:/db/99999.fdb");
  EXPECT_EQ(all.Targets.back().Line, 100000u);
}

TEST(TargetSequences, GiveTheArgumentsThenTheList) {
  testsupport::TemporaryFolder folder;
  auto opened = TargetListReader::Open(folder.Write("list", "c.fdb\tcy\n"));
  ASSERT_FALSE(std::holds_alternative<TargetsError>(opened));
  check::fleet::TargetSequence sequence({"a.fdb", "b.fdb"}, std::move(std::get<0>(opened)));
  std::vector<std::string> names;
  for (NextTarget next = sequence.Next(); std::holds_alternative<Target>(next);
       next = sequence.Next()) {
    names.push_back(std::get<Target>(next).Database);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.fdb", "b.fdb", "c.fdb"}));
}

}  // namespace
