// The passwords file: its lines, escapes and wildcards, the first match, and its refusals,
// which name the line and never show a password.
#include "check/inputs/Passwords.h"

#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.h"

namespace {

using check::fleet::PasswordBook;

PasswordBook Parsed(const std::string& text) {
  auto parsed = PasswordBook::Parse(text, "passwords");
  if (auto* error = std::get_if<std::string>(&parsed)) {
    ADD_FAILURE() << *error;
    return PasswordBook();
  }
  return std::move(std::get<PasswordBook>(parsed));
}

struct FindCase {
  const char* Database;
  const char* User;
  std::optional<std::string> Expected;
};

TEST(PasswordBooks, FindTheFirstMatchingLine) {
  const PasswordBook book = Parsed(
      "# the fleet's passwords\n"
      "\n"
      "db1.example\\:/data/a.fdb:SYSDBA:first\r\n"
      "*\\:/data/a.fdb:SYSDBA:second\n"
      "C\\:\\\\fb\\\\b.fdb:ann:pass\\:word\\\\\n"
      "empty.fdb:bob:\n"
      "*/embedded/*.fdb:*:embedded\n"
      "*.fdb:bob:bobs\n"
      "star\\*.fdb:ann:literal\n");
  EXPECT_EQ(book.Size(), 7u);
  const FindCase cases[] = {
      {"db1.example:/data/a.fdb", "SYSDBA", "first"},
      {"db2.example:/data/a.fdb", "SYSDBA", "second"},
      {"db2.example:/data/a.fdb", "sysdba", "second"},
      {"C:\\fb\\b.fdb", "ann", "pass:word\\"},
      {"/srv/embedded/x.fdb", "anyone", "embedded"},
      {"/srv/embedded/x.fdbx", "anyone", std::nullopt},
      {"/srv/other/x.fdb", "bob", "bobs"},
      {"star*.fdb", "ann", "literal"},
      {"starx.fdb", "ann", std::nullopt},
      {"stars.fdb", "bob", "bobs"},
      {"empty.fdb", "bob", ""},
      {"x.gdb", "bob", std::nullopt},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(book.Find(c.Database, c.User), c.Expected) << c.Database << " as " << c.User;
  }
}

TEST(PasswordBooks, MatchUserNamesAsFirebirdDoesInAnyCaseUnlessQuoted) {
  const PasswordBook book = Parsed(
      "a.fdb:*:any\n"
      "*:SYSDBA:sysdba\n"
      "*:\"Ann\":quoted-ann\n"
      "*:ann:ann\n"
      "*:\"say \"\"hi\"\"\":doubled\n"
      "*:\\\"bob\\\":escaped\n"
      "*:\"Dev*\":quoted-wildcard\n"
      "*:ops*:wildcard\n");
  const FindCase cases[] = {
      {"a.fdb", "whoever", "any"},
      // The default user: Firebird's SYSDBA whatever its case.
      {"b.fdb", "sysdba", "sysdba"},
      {"b.fdb", "SysDba", "sysdba"},
      {"b.fdb", "\"SYSDBA\"", "sysdba"},
      {"b.fdb", "\"sysdba\"", std::nullopt},
      // A quoted name is that case alone; an unquoted line stands for every case.
      {"b.fdb", "\"Ann\"", "quoted-ann"},
      {"b.fdb", "ANN", "ann"},
      {"b.fdb", "Ann", "ann"},
      {"b.fdb", "\"ANN\"", "ann"},
      {"b.fdb", "\"ann\"", std::nullopt},
      {"b.fdb", "\"say \"\"hi\"\"\"", "doubled"},
      // Escaped quotes are the name's own characters, not quoting.
      {"b.fdb", "\"bob\"", std::nullopt},
      {"b.fdb", "\"\"\"BOB\"\"\"", "escaped"},
      {"b.fdb", "\"Devel\"", "quoted-wildcard"},
      {"b.fdb", "devel", std::nullopt},
      {"b.fdb", "OpsTeam", "wildcard"},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(book.Find(c.Database, c.User), c.Expected) << c.Database << " as " << c.User;
  }
  EXPECT_EQ(check::fleet::FirebirdUserName("sysdba"), "SYSDBA");
  EXPECT_EQ(check::fleet::FirebirdUserName("\"a\"\"b\""), "a\"b");
}

TEST(PasswordBooks, MatchWildcardsAnywhere) {
  const PasswordBook book = Parsed("a*b*c:u:one\n**:u*:two\n");
  EXPECT_EQ(book.Find("abc", "u"), "one");
  EXPECT_EQ(book.Find("aXXbYYc", "u"), "one");
  EXPECT_EQ(book.Find("acb", "u"), "two");
  EXPECT_EQ(book.Find("ab", "user"), "two");
  EXPECT_EQ(book.Find("", "u"), "two");
  EXPECT_EQ(book.Find("abc", "x"), std::nullopt);
}

struct RefusalCase {
  const char* Name;
  std::string Text;
  const char* Expected;
};

class PasswordRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(PasswordRefusals, NameTheLineAndNeverThePassword) {
  const RefusalCase& c = GetParam();
  auto parsed = PasswordBook::Parse(c.Text, "/home/u/.config/ibapitest/passwords");
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << "the text was taken";
  const std::string& message = std::get<std::string>(parsed);
  EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
  EXPECT_NE(message.find("/home/u/.config/ibapitest/passwords"), std::string::npos) << message;
  EXPECT_EQ(message.find("Secret"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PasswordRefusals,
    testing::Values(
        RefusalCase{"TwoFields", "a.fdb:SYSDBA:ok\na.fdb:Secret\n", "line 2: the line has fewer"},
        RefusalCase{"FourFields", "\n# c\na.fdb:u:Sec:ret\n", "line 3: the line has more than"},
        RefusalCase{"EmptyPattern", ":u:Secret\n", "line 1: the database pattern is empty"},
        RefusalCase{"EmptyUser", "a.fdb::Secret\n", "line 1: the user is empty"},
        RefusalCase{"BackslashAtTheEnd", "a.fdb:u:Secret\\\n", "line 1: a backslash ends"},
        RefusalCase{"Nul", std::string("a.fdb:u:Sec\0ret\n", 16), "line 1: the line holds a NUL"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.Name; });

TEST(PasswordFiles, MissingIsEmptyByDefaultAndRefusedWhenNamed) {
  testsupport::TemporaryFolder folder;
  auto quiet = PasswordBook::Read(folder.Path("none"), false);
  ASSERT_TRUE(std::holds_alternative<PasswordBook>(quiet)) << std::get<std::string>(quiet);
  EXPECT_EQ(std::get<PasswordBook>(quiet).Size(), 0u);
  auto named = PasswordBook::Read(folder.Path("none"), true);
  ASSERT_TRUE(std::holds_alternative<std::string>(named));
  EXPECT_NE(std::get<std::string>(named).find("does not exist"), std::string::npos)
      << std::get<std::string>(named);
  auto foldered = PasswordBook::Read(folder.Path(""), false);
  ASSERT_TRUE(std::holds_alternative<std::string>(foldered));
  EXPECT_NE(std::get<std::string>(foldered).find("is a folder"), std::string::npos);
}

TEST(PasswordFiles, DefaultPlace) {
  using check::fleet::DefaultPasswordsFile;
  // Absolute on this system: "/x" on POSIX, "C:/x" on Windows.
  const std::string root = std::filesystem::current_path().root_path().generic_string();
  const std::string config = root + "x/config";
  const std::string home = root + "home/u";
  const auto in = [](const std::filesystem::path& folder) {
    return (folder / "ibapitest" / "passwords").string();
  };
  const std::filesystem::path dotConfig = std::filesystem::path(home) / ".config";
  EXPECT_EQ(DefaultPasswordsFile(config.c_str(), home.c_str()), in(config));
  EXPECT_EQ(DefaultPasswordsFile("relative", home.c_str()), in(dotConfig));
  EXPECT_EQ(DefaultPasswordsFile(nullptr, home.c_str()), in(dotConfig));
  EXPECT_EQ(DefaultPasswordsFile("", nullptr), "");
  EXPECT_EQ(DefaultPasswordsFile(nullptr, "home"), "");
}

TEST(PasswordFiles, WipeTextOverwritesTheWholeBuffer) {
  std::string text(100, 'p');
  text.resize(10);
  const char* bytes = text.data();
  check::fleet::WipeText(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), bytes) << "the buffer was given back, so it cannot be checked";
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(bytes[i], '\0') << "byte " << i;
  }
}

}  // namespace
