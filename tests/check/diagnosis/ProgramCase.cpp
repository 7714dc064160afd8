// Runs one real failure through the built checker and through Firebird's own library, and
// holds the report to the row.
#include "tests/check/diagnosis/ProgramCase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/check/diagnosis/ReportRules.h"
#include "tests/support/EngineSupport.h"

namespace check::diagnosis {

namespace {

// The codes, messages and SQLSTATE of one attach through Firebird's own library, as
// diagnosis_attach_codes prints them.
struct LibraryWords {
  std::vector<std::int64_t> Codes;
  std::vector<std::string> Messages;
  json SqlState;  // null when the library gives none
  std::string Output;
};

// Attaches with the row's name and user through the helper program and reads its output back. The
// first line holds a verdict, the milliseconds and the codes, so one that ends in 12 335544472
// gives 12 ms and the single code 335544472. The lines after it carry a message or the SQLSTATE
// behind a leading word, and other lines are passed over.
LibraryWords AttachDirectly(const ProgramCase& c, std::map<std::string, std::string> environment,
                            const std::string& password) {
  environment["DIAGNOSIS_TEST_PASSWORD"] = password;
  // The wrapper, if the row has one, comes first and is the program that runs; the real program
  // and its arguments follow as the wrapper's arguments.
  std::vector<std::string> arguments = c.Wrapper;
  arguments.insert(arguments.end(), {ATTACH_CODES_PROGRAM, c.Name, c.User});
  const enginetest::ProgramRun run =
      enginetest::RunProgram(arguments, environment, "", std::chrono::seconds(200));
  LibraryWords words;
  words.Output = run.Output;
  std::istringstream lines(run.Output);
  std::string verdict;
  std::int64_t milliseconds = 0;
  lines >> verdict >> milliseconds;
  std::string line;
  // The reads above stop inside the first line, so this takes the rest of it, the codes. Empty
  // output leaves every list empty.
  std::getline(lines, line);
  std::istringstream codes(line);
  for (std::int64_t code = 0; codes >> code;) {
    words.Codes.push_back(code);
  }
  while (std::getline(lines, line)) {
    if (line.rfind("message ", 0) == 0) {
      words.Messages.push_back(line.substr(8));
    } else if (line.rfind("sqlstate ", 0) == 0) {
      words.SqlState = line.substr(9);
    }
  }
  return words;
}

// Points into the report, which must outlive the result; null when no step is named attach.
const json* AttachStep(const json& report) {
  for (const json& step : report["steps"]) {
    if (step["name"] == "attach") {
      return &step;
    }
  }
  return nullptr;
}

}  // namespace

// Makes a client root of its own for the name, with its own firebird.conf, so that a case's
// settings reach the programs run with this environment and no others.
CaseClient::CaseClient(const std::string& folder, const std::string& name,
                       const std::string& password, const std::string& settings)
    : password_(password) {
  const std::string root = folder + "/client-" + name;
  std::filesystem::create_directories(root);
  std::error_code ignored;
  // The error is ignored because the link is already there when a name is used again.
  std::filesystem::create_directory_symlink(FIREBIRD_INTL_FOLDER, root + "/intl", ignored);
  enginetest::WriteFile(root + "/firebird.conf", settings);
  environment_ = {{"FIREBIRD", root},
                  {"FIREBIRD_LOCK", folder + "/client-lock"},
                  {"ISC_USER", ""},
                  {"ISC_PASSWORD", ""}};
}

// Works on a copy, so one case's changes do not reach the next. A changed name replaces the
// client's own value.
std::map<std::string, std::string> CaseClient::With(
    const std::map<std::string, std::string>& changes) const {
  std::map<std::string, std::string> environment = environment_;
  for (const auto& [name, value] : changes) {
    environment[name] = value;
  }
  return environment;
}

// Keeps the report's order, which ExpectCase compares place by place.
std::vector<std::string> CauseKeys(const json& report) {
  std::vector<std::string> keys;
  for (const json& entry : report["diagnosis"]) {
    keys.push_back(entry["cause"]);
  }
  return keys;
}

// The kernel cuts this name to 15 characters, so a longer program name has to be compared in this
// form and not in full.
std::string ThisProgramsName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Runs the row through the checker and, if the row asks, first through Firebird's own library with
// the same environment and wrapper, then compares both with the row and with each other. The
// report is returned so that a caller can check more. The ASSERT macros need a function without a
// result, so this one records failures and returns by itself where going on makes no sense.
json ExpectCase(const ProgramCase& c, const CaseClient& client) {
  SCOPED_TRACE(c.What);
  const std::string password = c.Password.empty() ? client.Password() : c.Password;
  LibraryWords own;
  if (c.LibraryOwnWords) {
    own = AttachDirectly(c, client.Environment(), password);
    EXPECT_EQ(own.Codes, c.Codes) << "Firebird's own library: " << own.Output;
  }
  std::map<std::string, std::string> environment = client.With({{"DatabasePassword", password}});
  std::vector<std::string> arguments = c.Wrapper;
  arguments.insert(arguments.end(),
                   {IBAPICHECK_PROGRAM, "--json", "--library",
                    c.Library.empty() ? std::string(FIREBIRD_CLIENT_LIBRARY) : c.Library,
                    "--timeout", std::to_string(c.Timeout), "--user", c.User, c.Name});
  const enginetest::ProgramRun run =
      enginetest::RunProgram(arguments, environment, "", std::chrono::seconds(200));
  // The report, without the line that a run ended by its overrun writes to standard error.
  const std::size_t end = run.Output.rfind("\n}");
  // The last line that starts with a brace closes the outermost object, as inner ones are
  // indented; the 2 keeps the line break and the brace. If there is none, the text parsed is
  // empty. The false makes the parser return a discarded value instead of throwing.
  const json report =
      json::parse(run.Output.substr(0, end == std::string::npos ? 0 : end + 2), nullptr, false);
  if (report.is_discarded()) {
    ADD_FAILURE() << "the checker wrote no JSON: " << run.Output;
    // Empty lists in place of the report, so that a caller can still walk the causes and steps.
    return json{{"diagnosis", json::array()}, {"steps", json::array()}};
  }
  const std::vector<std::string> causes = CauseKeys(report);
  std::printf("measured: %s: exit %d, causes %s\n", c.What, run.ExitCode,
              testing::PrintToString(causes).c_str());
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
  const json* attach = AttachStep(report);
  if (attach == nullptr) {
    ADD_FAILURE() << "no attach step: " << run.Output;
    return report;
  }
  EXPECT_EQ((*attach)["codes"].get<std::vector<std::int64_t>>(), c.Codes) << attach->dump();
  if (c.LibraryOwnWords) {
    // The checker passes on the library's own words unchanged.
    EXPECT_EQ((*attach)["messages"].get<std::vector<std::string>>(), own.Messages)
        << attach->dump() << "\nFirebird's own library: " << own.Output;
    // Both sides are JSON values, so a library that gives no SQLSTATE requires a null in the
    // report.
    EXPECT_EQ((*attach)["sqlstate"], own.SqlState) << attach->dump();
  }
  EXPECT_FALSE((*attach)["messages"].empty()) << attach->dump();
  const std::string dump = report["diagnosis"].dump(2);
  EXPECT_GE(causes.size(), c.Causes.size()) << dump;
  // Fewer causes than expected would make the loop below read past the end. More are allowed,
  // since the row fixes just the leading ones.
  if (causes.size() < c.Causes.size()) {
    return report;
  }
  for (std::size_t i = 0; i < c.Causes.size(); ++i) {
    EXPECT_EQ(causes[i], c.Causes[i]) << dump;
  }
  for (const char* absent : c.Absent) {
    // Searched in the whole list, not just among the leading causes.
    EXPECT_EQ(std::count(causes.begin(), causes.end(), absent), 0) << absent << " in " << dump;
  }
  const json& fix = report["diagnosis"][0]["fix"];
  for (const char* words : c.FixWords) {
    // The type is checked first, because reading a null fix as a string would throw.
    EXPECT_TRUE(fix.is_string() && fix.get<std::string>().find(words) != std::string::npos)
        << "the fix lacks \"" << words << "\": " << fix.dump();
  }
  EXPECT_EQ(rules::ContradictedCauses(report), std::vector<std::string>{}) << dump;
  EXPECT_TRUE(report["diagnosis_ms"].is_number()) << report.dump();
  // The timeout is in seconds and the report's time in milliseconds: a timeout of 10 allows 10000.
  EXPECT_LE(report.value("diagnosis_ms", 0), c.Timeout * 1000) << "past --timeout";
  return report;
}

}  // namespace check::diagnosis
