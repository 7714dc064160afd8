// The health's pure parts: reading its items, the thresholds' names and ranges, the warnings that
// need no threshold, the plugin's state and line from them, and README's list of the series.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check/program/Thresholds.h"
#include "check/report/HealthPlugin.h"
#include "check/report/HealthTable.h"
#include "check/report/Nagios.h"
#include "check/report/PrometheusSeries.h"
#include "check/run/DatabaseInfo.h"
#include "check/run/DatabaseStates.h"
#include "check/run/HealthFindings.h"

namespace {

using namespace check;
using namespace check::monitoring;

// Frames one info item the way the engine sends it: the code byte, a two-byte length with the low
// byte first, then the data. Item(14, Word(8192)) becomes 0e 04 00 00 20 00 00. Two length bytes
// describe at most 65535 bytes of data, so longer data would get a wrong length.
std::string Item(unsigned char code, const std::string& data) {
  std::string answer(1, static_cast<char>(code));
  answer += static_cast<char>(data.size() & 0xff);
  answer += static_cast<char>(data.size() >> 8);
  return answer + data;
}

// Writes the value as four bytes, least significant first, whatever the byte order of the machine
// running the test: 8192 (0x2000) becomes 00 20 00 00.
std::string Word(std::uint32_t value) {
  std::string data;
  for (int i = 0; i < 4; ++i) {
    data += static_cast<char>((value >> (8 * i)) & 0xff);
  }
  return data;
}

// Parses a hand-built answer as if `user` had logged in. The user is set before the parse because
// the attachment count depends on who asks.
DatabaseFacts ReadAnswer(const std::string& answer, const std::string& user) {
  DatabaseFacts facts;
  facts.User = user;
  ReadInfoAnswer(reinterpret_cast<const unsigned char*>(answer.data()), answer.size(), facts);
  return facts;
}

TEST(HealthItems, ReadAsTheEngineAnswersThemAndCountAttachmentsOnlyForAnAdministrator) {
  // As Firebird 3.0.11 answered them (measured), with an 8-byte memory counter and a 6-byte
  // transaction number, as later engines may write them.
  const std::string answer =
      Item(14, Word(8192)) + Item(104, Word(1)) +
      Item(105, std::string("\x02\x00\x00\x00\x01\x00", 6)) + Item(106, Word(2)) +
      Item(107, Word(3)) + Item(124, Word(176)) + Item(125, Word(20)) + Item(52, "\x01") +
      Item(31, Word(20000)) + Item(63, std::string(1, '\0')) + Item(15, Word(2048)) +
      Item(61, Word(0)) + Item(17, std::string("\x30\xe4\x1f\x01\x00\x00\x00\x00", 8)) +
      Item(18, Word(0x01205ea0)) + Item(5, Word(41)) + Item(6, Word(0)) + Item(7, Word(356)) +
      Item(8, Word(3)) + Item(102, Word(14)) + Item(134, Word(3)) + Item(53, "\x06SYSDBA") +
      Item(53,
           "\x03"
           "ANN") +
      "\x01";
  // The login is given in lower case while the answer names SYSDBA, so the administrator must be
  // recognised whatever the case of the letters.
  const DatabaseFacts admin = ReadAnswer(answer, "sysdba");
  const HealthFacts& h = admin.Health;
  EXPECT_EQ(h.OldestInteresting, 1);
  // The item's six bytes 02 00 00 00 01 00 are the number with its low byte first. A reader that
  // took only four of them would report 2.
  EXPECT_EQ(h.OldestActive, 0x000100000002LL);
  EXPECT_EQ(h.NextTransaction, 3);
  EXPECT_EQ(h.PageSize, 8192);
  EXPECT_EQ(h.CurrentMemory, 0x011fe430);
  EXPECT_EQ(h.ServerClass, 14);
  // Item 53 comes once for each attachment, so the count is the number of its repetitions, here
  // SYSDBA and ANN.
  EXPECT_EQ(h.Attachments, 2);
  // Used and free pages both count towards the size: 196 pages of 8192 bytes make 1605632.
  EXPECT_EQ(FindHealthRow("size")->Value(h), (176 + 20) * 8192);
  // The gap runs from the oldest interesting transaction, 1, to item 106's value, 2. Measured to
  // the oldest active one it would be 4294967297.
  EXPECT_EQ(FindHealthRow("sweep_gap")->Value(h), 1);
  // This and the next expectation read two separate bits of item 134's one value, 3, so a database
  // can be encrypted and still have encryption under way.
  EXPECT_EQ(FindHealthRow("encrypted")->Value(h), 1);
  EXPECT_EQ(FindHealthRow("encryption_in_progress")->Value(h), 1);
  // Any other login gets its own name only: a count of one would be a lie.
  EXPECT_EQ(ReadAnswer(answer, "ANN").Health.Attachments, std::nullopt);
  // Nothing answered, nothing known; a gap needs both of its numbers.
  HealthFacts one;
  one.OldestActive = 7;
  EXPECT_EQ(FindHealthRow("next_gap")->Value(one), std::nullopt);
  EXPECT_EQ(FindHealthRow("size")->Value(one), std::nullopt);
}

TEST(HealthItems, TheCallNeverAsksForItemsThatCostTheEngineWork) {
  for (const unsigned char item : CheckInfoItems) {
    // 21 and 64 flush the page cache; 110 starts a transaction.
    EXPECT_NE(item, 21);
    EXPECT_NE(item, 64);
    EXPECT_NE(item, 110);
  }
  // The item list of the call must be as long as the three lists it is made of together, so an
  // item left out of it, or added only to it, shows here.
  EXPECT_EQ(CheckInfoItems.size(),
            InfoItems.size() + HealthItems.size() + Firebird4InfoItems.size());
}

// The Monitoring Plugins' ranges: a value alerts outside start:end (inside with "@"); "10" is 0
// to 10, "10:" 10 and up, "~:10" up to 10.
// A header page of `size` bytes whose flags word (offset 42) is `flags`, as item 113 answers it.
std::string HeaderPageAnswer(unsigned flags, std::size_t size = 8192, char type = 1) {
  // The page is zero-filled apart from its type byte and the flags word, stored low byte first:
  // 0x1092 puts 92 at offset 42 and 10 at offset 43. `size` must be at least 44, or the second
  // flags byte would fall outside the string.
  std::string page(size, '\0');
  page[0] = type;
  page[42] = static_cast<char>(flags & 0xff);
  page[43] = static_cast<char>(flags >> 8);
  return Item(isc_info_page_contents, page) + '\1';
}

// Two independent bit pairs decide the names. For the shutdown mode, neither bit is online, 0x0080
// multi, 0x1000 full and both together single; for the backup state, neither is normal, 0x0400
// stalled and 0x0800 merge. So 0x1492, which is 0x1080 + 0x0400 + 0x12, reads as single and
// stalled.
TEST(DatabaseStates, TheHeaderPagesFlagsNameTheShutdownModeAndTheBackupState) {
  struct Case {
    unsigned Flags;
    const char* Shutdown;
    const char* Backup;
  };
  // The bits gfix and nbackup set, with the other flags a new database has (0x12) beside them.
  const Case cases[] = {{0x0012, "online", "normal"},  {0x0092, "multi", "normal"},
                        {0x1092, "single", "normal"},  {0x1012, "full", "normal"},
                        {0x0412, "online", "stalled"}, {0x0812, "online", "merge"},
                        {0x1492, "single", "stalled"}, {0x0c12, "online", nullptr}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.Flags);
    const std::string answer = HeaderPageAnswer(one.Flags);
    HealthFacts facts;
    // The read succeeds for each case, even 0x0c12: a whole header page was found, and a
    // contradictory backup pair leaves only that one fact unknown.
    EXPECT_TRUE(ReadDatabaseStates(
        {reinterpret_cast<const unsigned char*>(answer.data()), answer.size()}, facts));
    // The mode is dereferenced on the next line, so a missing one has to end the test here.
    ASSERT_TRUE(facts.ShutdownMode);
    EXPECT_STREQ(HealthStateName(*FindHealthRow("shutdown"), *facts.ShutdownMode), one.Shutdown);
    if (one.Backup == nullptr) {
      EXPECT_EQ(facts.BackupState, std::nullopt) << "both backup bits are no state";
    } else {
      ASSERT_TRUE(facts.BackupState);
      EXPECT_STREQ(HealthStateName(*FindHealthRow("backup"), *facts.BackupState), one.Backup);
    }
  }
}

TEST(DatabaseStates, AnAnswerThatIsNoWholeHeaderPageLeavesBothUnknown) {
  // A login that may not read raw pages: an error item naming item 113; a cut answer; a data
  // page; a page too short to hold the flags.
  const std::string refused = Item(3, std::string(1, '\x71') + Word(335544788)) + '\1';
  const std::string full = HeaderPageAnswer(0x0412);
  // The item's length still announces 8192 bytes but only 997 follow its three-byte head. The
  // flags at offset 42 are present, so the refusal has to come from the length not being met.
  const std::string cut = full.substr(0, 1000);
  const std::string data = HeaderPageAnswer(0x0412, 8192, 5);
  // Built at 44 bytes, the smallest page the helper can fill, then cut to the item's head and 40
  // bytes of page, which ends just before the flags word.
  const std::string shortPage = HeaderPageAnswer(0x0412, 44).substr(0, 3 + 40);
  for (const std::string& answer : {refused, cut, data, shortPage}) {
    HealthFacts facts;
    // A value left from an earlier read must be cleared by a failed one. Without this line the
    // check for an unknown mode would pass even if the function never touched it.
    facts.ShutdownMode = 0;
    EXPECT_FALSE(ReadDatabaseStates(
        {reinterpret_cast<const unsigned char*>(answer.data()), answer.size()}, facts));
    EXPECT_EQ(facts.ShutdownMode, std::nullopt);
    EXPECT_EQ(facts.BackupState, std::nullopt);
  }
  // The buffer holds the page, its header, the end item and the byte the engine keeps free; a
  // page that cannot fit the call's
  // largest buffer (32 KB) is not asked for.
  EXPECT_EQ(HeaderPageBufferSize(8192), 8197u);
  // Five bytes come on top of the page: three for the item's head, one for the end item and one
  // kept free. 16384 gives 16389, while 32768 would need 32773 and so passes the limit.
  EXPECT_EQ(HeaderPageBufferSize(16384), 16389u);
  EXPECT_EQ(HeaderPageBufferSize(32768), std::nullopt);
  EXPECT_EQ(HeaderPageBufferSize(std::nullopt), std::nullopt);
}

// A text without "=" is a range for the attach. Both ends belong to a range: size=10:20 stays
// quiet at 20 and alerts at 21, while attachments=@10:20 already alerts at 10. A lone number
// starts at 0, so sweep_gap=0 alerts at 1 and "10" alerts at -1.
TEST(Thresholds, ReadTheGuidelinesRangesByName) {
  struct Case {
    const char* text;
    const char* name;
    double value;
    bool alerts;
  };
  const Case cases[] = {
      {"10", "attach", 10, false},
      {"10", "attach", 10.5, true},
      {"10", "attach", -1, true},
      {"oat_gap=10:", "oat_gap", 9, true},
      {"oat_gap=10:", "oat_gap", 1e12, false},
      {"next_gap=~:10", "next_gap", -1e9, false},
      {"next_gap=~:10", "next_gap", 11, true},
      {"size=10:20", "size", 20, false},
      {"size=10:20", "size", 21, true},
      {"memory=@10:20", "memory", 15, true},
      {"memory=@10:20", "memory", 9, false},
      {"attachments=@10:20", "attachments", 10, true},
      {"sweep_gap=0", "sweep_gap", 1, true},
      {"attach=2.5", "attach", 2.4, false},
  };
  for (const Case& c : cases) {
    const auto read = ReadThreshold(c.text);
    // The result holds either a named range or the text of a refusal. The message below is built
    // only when this check fails, which is when the variant holds the text, so reading it there
    // does not throw.
    ASSERT_TRUE(std::holds_alternative<NamedRange>(read))
        << c.text << ": " << std::get<std::string>(read);
    const NamedRange& named = std::get<NamedRange>(read);
    EXPECT_EQ(named.Name, c.name) << c.text;
    EXPECT_EQ(Alerts(named.Range, c.value), c.alerts) << c.text << " at " << c.value;
  }
  struct Refusal {
    const char* text;
    const char* says;
  };
  // Each expected text needs to be only a part of the refusal. The first one spells out the known
  // names in their order, so a new threshold name has to be added here too.
  const Refusal refusals[] = {
      {"oat=5",
       "unknown threshold \"oat\"; the known ones are attach, oat_gap, sweep_gap, "
       "next_gap, size, attachments, memory"},
      {"size=", "size: a range may not be empty"},
      {"size=x", "not a number"},
      {"oat_gap=20:10", "above its end"},
  };
  for (const Refusal& r : refusals) {
    const auto read = ReadThreshold(r.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << r.text;
    EXPECT_NE(std::get<std::string>(read).find(r.says), std::string::npos)
        << r.text << ": " << std::get<std::string>(read);
  }
  // Every name but the attach's is a fact of the health table.
  for (const char* name : ThresholdNames) {
    EXPECT_TRUE(std::string(name) == "attach" || FindHealthRow(name) != nullptr) << name;
  }
}

// The bare "2" is stored under the name attach, so the later "attach=3" clashes with it although
// the two texts look different. The ranges differ in both refused pairs: the name at its level
// decides, not the value.
TEST(Thresholds, ANameAtOneLevelIsGivenOnce) {
  NagiosThresholds thresholds;
  EXPECT_EQ(
      AddThreshold(thresholds, PluginState::Warning, std::get<NamedRange>(ReadThreshold("2"))),
      std::nullopt);
  EXPECT_EQ(AddThreshold(thresholds, PluginState::Warning,
                         std::get<NamedRange>(ReadThreshold("attach=3"))),
            "attach is given twice");
  EXPECT_EQ(AddThreshold(thresholds, PluginState::Critical,
                         std::get<NamedRange>(ReadThreshold("oat_gap=5"))),
            std::nullopt);
  EXPECT_EQ(AddThreshold(thresholds, PluginState::Critical,
                         std::get<NamedRange>(ReadThreshold("oat_gap=9"))),
            "oat_gap is given twice");
}

// The tests below rely on the numbers these facts give: oat_gap 150 - 100 = 50, next_gap 400 - 150
// = 250 and size (10 + 0) * 4096 = 40960. Attachments and memory stay unset on purpose, to stand
// for facts the server did not answer.
TargetOutcome Healthy(double attachSeconds) {
  TargetOutcome outcome;
  outcome.Target = "db";
  outcome.Steps = {{"attach", attachSeconds}, {"info", 0.001}};
  outcome.TotalSeconds = attachSeconds + 0.001;
  HealthFacts health;
  health.OldestInteresting = 100;
  health.OldestActive = 150;
  health.NextTransaction = 400;
  health.PagesUsed = 10;
  health.PagesFree = 0;
  health.PageSize = 4096;
  health.PageReads = 7;
  outcome.Health = health;
  return outcome;
}

// Builds thresholds from texts through the same reading and adding functions as the tests above.
// Each text must be a valid range, since a refusal makes std::get throw, and a name may come only
// once at a level.
NagiosThresholds Given(const std::vector<std::pair<PluginState, const char*>>& given) {
  NagiosThresholds thresholds;
  thresholds.Step = "attach";
  for (const auto& [level, text] : given) {
    EXPECT_EQ(AddThreshold(thresholds, level, std::get<NamedRange>(ReadThreshold(text))),
              std::nullopt);
  }
  return thresholds;
}

TEST(PluginHealth, TheWorstThresholdPassedSetsTheStateAndIsNamed) {
  using enum PluginState;
  struct Case {
    const char* what;
    std::vector<std::pair<PluginState, const char*>> given;
    PluginState state;
    const char* named;  // in the plugin's line; "" for none
  };
  // When several thresholds are passed, the line names one: critical wins over warning, and at the
  // same level the attach comes before the health facts. In the fourth case size is past its limit
  // too (40960 against 100), but only the attach is named.
  const std::vector<Case> cases = {
      {"none passed", {{Warning, "oat_gap=60"}, {Critical, "next_gap=300"}}, Ok, ""},
      {"a warning",
       {{Warning, "oat_gap=40"}},
       Warning,
       "warning threshold oat_gap=40 (oat_gap 50)"},
      {"critical over warning",
       {{Warning, "attach=0.1"}, {Critical, "next_gap=200"}},
       Critical,
       "critical threshold next_gap=200 (next_gap 250)"},
      {"the attach's first at one level",
       {{Critical, "attach=0.1"}, {Critical, "size=100"}},
       Critical,
       "critical threshold attach=0.1 (attach 0.500 s)"},
      {"bytes",
       {{Critical, "size=@40960:40960"}},
       Critical,
       "critical threshold size=@40960:40960 (size 40960)"},
      {"a fact not answered alerts on none", {{Critical, "attachments=0"}}, Ok, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NagiosThresholds thresholds = Given(c.given);
    const TargetOutcome outcome = Healthy(0.5);
    // The state, the exit status and the printed line are three separate calls on the same
    // outcome, and they must agree on it.
    EXPECT_EQ(StateOf(outcome, thresholds), c.state);
    EXPECT_EQ(NagiosExitStatus({outcome}, thresholds), PluginExitStatus(c.state));
    const std::string line = FormatNagios({outcome}, thresholds, std::nullopt);
    if (*c.named != '\0') {
      EXPECT_NE(line.find(std::string(", past the ") + c.named), std::string::npos) << line;
    } else {
      EXPECT_EQ(line.find("past the"), std::string::npos) << line;
    }
  }
}

TEST(PluginHealth, PerformanceDataCarriesEachFactAnsweredWithItsThresholdsAndUnit) {
  const NagiosThresholds thresholds =
      Given({{PluginState::Warning, "oat_gap=40"}, {PluginState::Critical, "oat_gap=@0:10"}});
  const std::string line = FormatNagios({Healthy(0.5)}, thresholds, std::nullopt);
  const std::string data = line.substr(line.find(" | ") + 3);
  // A field reads 'name'=value and unit;warning;critical;minimum. A threshold not given leaves its
  // place empty, so the semicolons stay: next_gap has none and reads 250;;;0. Ranges are repeated
  // as written, "@" included.
  for (const char* field : {"'oat_gap'=50;40;@0:10;0", "'next_gap'=250;;;0", "'size'=40960B;;;0",
                            "'page_reads'=7c;;;0", "'oldest_active'=150;;;0"}) {
    EXPECT_NE(data.find(field), std::string::npos) << field << " in " << data;
  }
  // Not answered: no field at all, rather than a made-up value.
  EXPECT_EQ(data.find("'attachments'"), std::string::npos) << data;
  EXPECT_EQ(data.find("'memory'"), std::string::npos) << data;
}

TEST(HealthWarnings, TheEngineRulesNameEachWarningWithItsNumbers) {
  struct Case {
    const char* what;
    HealthFacts facts;
    std::vector<std::string> keys;
    std::vector<std::string> saying;
  };
  // Both distances sit exactly on 20000: snapshot 20010 - 10, and next transaction 40010 - 20010.
  // No warning is expected, so a rule fires only above its limit, and each variant below changes
  // just what its own rule looks at.
  HealthFacts fine;
  fine.ForcedWrites = 1;
  fine.ReadOnly = 0;
  fine.SweepInterval = 20000;
  fine.OldestInteresting = 10;
  fine.OldestSnapshot = 20010;
  fine.OldestActive = 20010;
  fine.NextTransaction = 40010;
  HealthFacts asyncWrites = fine;
  asyncWrites.ForcedWrites = 0;
  // Copied from the facts with forced writes off, not from the healthy ones, so this shows that
  // read-only silences that warning.
  HealthFacts readOnly = asyncWrites;
  readOnly.ReadOnly = 1;
  HealthFacts overdue = fine;
  overdue.OldestSnapshot = 20011;
  // With the interval at 0 there is no setting to compare with, yet the gap of 30000 - 10 = 29990
  // must still be reported, worded for a sweep that is switched off.
  HealthFacts sweepOff = fine;
  sweepOff.SweepInterval = 0;
  sweepOff.OldestSnapshot = 30000;
  // The gap of 111 - 10 = 101 is tiny beside the 20000 of the other cases, so it is reported only
  // if the limit comes from the database's own interval of 100.
  HealthFacts smallInterval = fine;
  smallInterval.SweepInterval = 100;
  smallInterval.OldestSnapshot = 111;
  smallInterval.OldestActive = 111;
  smallInterval.NextTransaction = 211;
  // The next transaction is now 40011 - 20010 = 20001 past the oldest active one, a single step
  // over the limit, while the sweep gap stays at 20000.
  HealthFacts stuck = fine;
  stuck.NextTransaction = 40011;
  const std::vector<Case> cases = {
      {"at the limits", fine, {}, {}},
      {"forced writes off", asyncWrites, {"forced_writes_off"}, {"gfix -write sync"}},
      {"read-only writes nothing", readOnly, {}, {}},
      {"past the interval", overdue, {"sweep_overdue"}, {"20001", "20000", "did not run"}},
      {"automatic sweep off", sweepOff, {"sweep_overdue"}, {"29990", "automatic sweep is off"}},
      {"the database's own interval", smallInterval, {"sweep_overdue"}, {"101", "100"}},
      {"oldest active stuck", stuck, {"oldest_active_stuck"}, {"20010", "40011", "20001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Finding> findings = JudgeHealth(c.facts);
    std::vector<std::string> keys;
    std::string texts;
    for (const Finding& finding : findings) {
      keys.push_back(finding.Cause);
      // The text and the fix are joined because an expected part may stand in either of them.
      texts += finding.Text + " " + finding.Fix.value_or("") + " ";
      EXPECT_TRUE(finding.Fix && !finding.Fix->empty()) << finding.Cause;
    }
    // Compares whole lists, so an extra warning, a missing one or a changed order fails as well.
    EXPECT_EQ(keys, c.keys);
    for (const std::string& part : c.saying) {
      EXPECT_NE(texts.find(part), std::string::npos) << part << " in " << texts;
    }
  }
}

// A file that cannot be opened gives an empty string, so the caller has to check for that before
// searching it.
std::string Readme() {
  std::ifstream file(README_PATH);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// README's series table lists every series as the table has it, and each renamed one by its old
// name; README's warnings table lists each health warning.
TEST(SeriesList, ReadmeListsEverySeriesWithTypeUnitAndLabels) {
  const std::string readme = Readme();
  ASSERT_FALSE(readme.empty()) << "cannot read " << README_PATH;
  for (const SeriesDescription& series : DescribeAllSeries()) {
    std::string labels = "`target`";
    std::string rest = series.Labels;
    // Turns the comma-separated labels into quoted cells after `target`. For "a,b" the first pass
    // takes "a" and moves to 2; the second finds no comma, takes the rest and ends the loop.
    // Without further labels the loop does not run.
    for (std::size_t at = 0; !rest.empty() && at != std::string::npos;) {
      const std::size_t comma = rest.find(',', at);
      labels += ", `" + rest.substr(at, comma == std::string::npos ? comma : comma - at) + "`";
      at = comma == std::string::npos ? comma : comma + 1;
    }
    // The row is compared as exact text, so spacing and backquotes in README matter. A series
    // without a unit shows "-", and one never renamed has a blank last cell.
    std::string row = std::string("| `") + series.Name + "` | " + SeriesTypeName(series.Type) +
                      " | " + (*series.Unit != '\0' ? series.Unit : "-") + " | " + labels + " |";
    if (series.Renamed != nullptr) {
      row += std::string(" `") + series.Renamed + "` |";
    } else {
      row += " |";
    }
    EXPECT_NE(readme.find(row), std::string::npos) << "README.md lacks the row:\n" << row;
    // With the next check this holds both ways: a counter's name ends in _total, and no other
    // type's name does.
    EXPECT_TRUE(series.Type != SeriesType::Counter || std::string(series.Name).ends_with("_total"))
        << series.Name;
    EXPECT_TRUE(series.Type == SeriesType::Counter || !std::string(series.Name).ends_with("_total"))
        << series.Name;
    EXPECT_EQ(FindSeries(series.Name)->Name, series.Name);
  }
  for (const HealthWarning& warning : HealthWarnings()) {
    // Only the key and meaning cells are matched; whatever follows them in the row is not checked.
    EXPECT_NE(readme.find(std::string("| `") + warning.Key + "` | " + warning.Meaning + " |"),
              std::string::npos)
        << warning.Key;
  }
}

}  // namespace
