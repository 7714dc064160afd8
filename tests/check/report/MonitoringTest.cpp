// The Nagios plugin's lines, states and thresholds, and the Prometheus exposition text, from
// plain outcomes.
#include <gtest/gtest.h>

#include "check/report/Nagios.h"
#include "check/report/Prometheus.h"
#include "tests/support/StepNames.h"

namespace {

using namespace check::monitoring;

// An outcome with the six steps: the first ones timed as given, the rest not run.
TargetOutcome Outcome(const std::string& target, int status, std::vector<double> seconds,
                      double total) {
  TargetOutcome outcome;
  outcome.Target = target;
  outcome.Status = status;
  const std::vector<std::string> names = checktest::StepNames();
  // Pairs times with step names by position, so StepNames must give at least six names in running
  // order.
  for (std::size_t i = 0; i < 6; ++i) {
    // A step that did not run has no time at all, which differs from one that took 0 s: the first
    // is left out of the output, the second is written as 0s.
    StepTime step{names[i], std::nullopt};
    if (i < seconds.size()) {
      step.Seconds = seconds[i];
    }
    outcome.Steps.push_back(step);
  }
  // The total is taken as given, never summed from the steps, so a test can set the two apart.
  outcome.TotalSeconds = total;
  return outcome;
}

TargetOutcome Passed(const std::string& target, double attach, double total = 0.0165) {
  // Attach is the third step, the one that the thresholds of these tests watch. With an attach of
  // 0.012 the steps add up to the default total of 0.0165; other attach times leave that total as
  // it is unless the caller gives one.
  TargetOutcome outcome = Outcome(target, 0, {0.002, 0, attach, 0.001, 0.0005, 0.001}, total);
  outcome.ServerVersion = "LI-V3.0.11.33703 Firebird 3.0";
  outcome.Ods = "12.0";
  return outcome;
}

TargetOutcome Failed(const std::string& target, int status, const std::string& step,
                     const std::string& cause, std::size_t ran) {
  // Indexed by the number of steps that ran, each taking 0.01 s: ran = 3 gives 0.03. `ran` must
  // stay within 0 to 6, the bounds of this table.
  const double totals[] = {0, 0.01, 0.02, 0.03, 0.04, 0.05, 0.06};
  TargetOutcome outcome = Outcome(target, status, std::vector<double>(ran, 0.01), totals[ran]);
  outcome.FailedStep = step;
  outcome.Cause = cause;
  return outcome;
}

// A null pointer leaves that threshold unset. A text that does not parse makes std::get throw, so
// a mistyped range fails the test that uses it instead of passing as no threshold.
NagiosThresholds Thresholds(const char* warning, const char* critical) {
  NagiosThresholds thresholds;
  thresholds.Step = "attach";
  if (warning != nullptr) {
    thresholds.Warning = std::get<Range>(ParseRange(warning));
  }
  if (critical != nullptr) {
    thresholds.Critical = std::get<Range>(ParseRange(critical));
  }
  return thresholds;
}

// One range text with values that must raise an alert and values that must not, picked at and
// around its ends.
struct RangeCase {
  const char* Text;
  std::vector<double> Alerting;
  std::vector<double> Quiet;
};

TEST(NagiosRanges, AlertAsTheGuidelinesSay) {
  // A lone number is the end of a range from 0, so "10" alerts at -1 and at 10.5 but not at 10.
  // "10:" has no upper end, "~:10" no lower one, and ":3" starts at 0. A leading "@" turns the
  // range round: "@10:20" alerts from 10 to 20, both ends included.
  const RangeCase cases[] = {
      {"10", {-1, 10.5, 11}, {0, 5, 10}},
      {"10:", {-1, 9.99}, {10, 1e9}},
      {"~:10", {10.01, 11}, {-1e9, 10}},
      {"10:20", {9, 21}, {10, 15, 20}},
      {"@10:20", {10, 15, 20}, {9.99, 20.01}},
      {"1.5", {1.51, 2}, {0, 1.5}},
      {"+2", {2.5}, {2}},
      {":3", {3.1, -0.1}, {0, 3}},
  };
  for (const RangeCase& c : cases) {
    const auto parsed = ParseRange(c.Text);
    // The message takes the error text out of the variant; gtest evaluates it only when the
    // assertion fails, which is when the variant holds that text.
    ASSERT_TRUE(std::holds_alternative<Range>(parsed))
        << c.Text << ": " << std::get<std::string>(parsed);
    const Range& range = std::get<Range>(parsed);
    // The range keeps its text as written, because the plugin's output repeats it: attach=1 in the
    // sentence, 1;5 in the data.
    EXPECT_EQ(range.Text, c.Text);
    for (const double value : c.Alerting) {
      EXPECT_TRUE(Alerts(range, value)) << c.Text << " at " << value;
    }
    for (const double value : c.Quiet) {
      EXPECT_FALSE(Alerts(range, value)) << c.Text << " at " << value;
    }
  }
}

TEST(NagiosRanges, RefuseWhatDoesNotRead) {
  // Common number parsers would take "1e3" and "inf", so these rows hold the ranges to plain
  // decimals. "@" counts as empty because nothing follows the sign, and "20:10" has two good
  // numbers in the wrong order.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty"},
      {"@", "empty"},
      {"abc", "not a number"},
      {"1,5", "not a number"},
      {"20:10", "above its end"},
      {"1:x", "not a number"},
      {"1e3", "not a number"},
      {"inf", "not a number"},
      {"~", "not a number"},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = ParseRange(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << "\"" << text << "\" was taken";
    // Looks for a fragment only, so the rest of the message can be reworded without breaking the
    // test.
    EXPECT_NE(std::get<std::string>(parsed).find(expected), std::string::npos)
        << text << ": " << std::get<std::string>(parsed);
  }
}

// An outcome, the thresholds it is judged by, and the plugin state that must come of the two.
struct StateCase {
  const char* Name;
  TargetOutcome Of;
  NagiosThresholds By;
  PluginState Expected;
};

TEST(NagiosStates, FollowTheCheckAndTheThresholds) {
  // A failed check's state comes from its status alone: 1 to 3 give UNKNOWN, 4 to 7 CRITICAL, and
  // the other numbers tried here UNKNOWN, even with attach as the failed step. Thresholds matter
  // only for a check that passed: 5.5 is past both 1 and 5 and gives the worse state, while
  // exactly 1 is still OK.
  const StateCase cases[] = {
      {"passed", Passed("a", 0.2), Thresholds("1", "5"), PluginState::Ok},
      {"warning", Passed("a", 1.2), Thresholds("1", "5"), PluginState::Warning},
      {"critical", Passed("a", 5.5), Thresholds("1", "5"), PluginState::Critical},
      {"critical only", Passed("a", 5.5), Thresholds(nullptr, "5"), PluginState::Critical},
      {"at the threshold", Passed("a", 1), Thresholds("1", "5"), PluginState::Ok},
      {"no thresholds", Passed("a", 100), Thresholds(nullptr, nullptr), PluginState::Ok},
      {"usage", Failed("a", 1, "load", "x", 0), Thresholds("1", "5"), PluginState::Unknown},
      {"load", Failed("a", 2, "load", "x", 1), Thresholds("1", "5"), PluginState::Unknown},
      {"resolve", Failed("a", 3, "resolve", "x", 2), Thresholds("1", "5"), PluginState::Unknown},
      {"attach", Failed("a", 4, "attach", "x", 3), Thresholds("1", "5"), PluginState::Critical},
      {"info", Failed("a", 5, "info", "x", 4), Thresholds("1", "5"), PluginState::Critical},
      {"transaction", Failed("a", 6, "transaction", "x", 5), Thresholds(nullptr, nullptr),
       PluginState::Critical},
      {"timeout", Failed("a", 7, "attach", "x", 3), Thresholds("1", "5"), PluginState::Critical},
      {"unheard of", Failed("a", 42, "attach", "x", 3), Thresholds("1", "5"), PluginState::Unknown},
      {"SIGTERM", Failed("a", 143, "attach", "x", 3), Thresholds("1", "5"), PluginState::Unknown},
      {"unwritten", Failed("a", 8, "attach", "x", 3), Thresholds("1", "5"), PluginState::Unknown},
  };
  for (const StateCase& c : cases) {
    // Compared by name, so that a failure prints words; the std::string on one side makes it a
    // comparison of text and not of pointers.
    EXPECT_EQ(PluginStateName(StateOf(c.Of, c.By)), std::string(PluginStateName(c.Expected)))
        << c.Name;
  }
  // The order of severity is not the order of the exit codes: UNKNOWN, though 3, ranks below
  // WARNING and above OK.
  EXPECT_EQ(WorseState(PluginState::Unknown, PluginState::Warning), PluginState::Warning);
  EXPECT_EQ(WorseState(PluginState::Critical, PluginState::Warning), PluginState::Critical);
  EXPECT_EQ(WorseState(PluginState::Ok, PluginState::Unknown), PluginState::Unknown);
}

TEST(NagiosOutput, OneTargetIsOneLineWithItsData) {
  const NagiosThresholds thresholds = Thresholds("1", "5");
  // The sentence rounds to three decimals while the data keeps the shortest full form, so the same
  // total shows as 0.017 s and as 0.0165s. Only attach, the thresholds' step, carries 1;5 in its
  // data. The resolve step took 0 s and is still listed.
  EXPECT_EQ(FormatNagios({Passed("db1:/data/a.fdb", 0.012)}, thresholds, std::nullopt),
            "FIREBIRD OK - db1:/data/a.fdb: every step passed in 0.017 s, attach 0.012 s; "
            "server LI-V3.0.11.33703 Firebird 3.0 | 'load'=0.002s;;;0 'resolve'=0s;;;0 "
            "'attach'=0.012s;1;5;0 'info'=0.001s;;;0 'transaction'=0.0005s;;;0 "
            "'detach'=0.001s;;;0 'total'=0.0165s;;;0\n");
  // Compares the opening only; the length passed to substr is that of the expected text, so both
  // must change together.
  EXPECT_EQ(FormatNagios({Passed("a.fdb", 1.25, 1.5)}, thresholds, std::nullopt).substr(0, 125),
            "FIREBIRD WARNING - a.fdb: every step passed in 1.500 s, attach 1.250 s, past the "
            "warning threshold attach=1 (attach 1.250 s);");
  // The bar and the line end in the name, and the bar in the cause, come out as \x7c and \x0a: a
  // raw bar would start the data early. The data lists the three steps that ran and the total,
  // nothing for the others.
  EXPECT_EQ(
      FormatNagios({Failed("a|b\n.fdb", 4, "attach", "The server refused the login | again.", 3)},
                   thresholds, std::nullopt),
      "FIREBIRD CRITICAL - a\\x7cb\\x0a.fdb: the attach step failed: The server refused the "
      "login \\x7c again. | 'load'=0.01s;;;0 'resolve'=0.01s;;;0 'attach'=0.01s;1;5;0 "
      "'total'=0.03s;;;0\n");
  // Status 7 gets a wording of its own, "ran past the timeout", where other failures say "failed:"
  // and the cause.
  EXPECT_EQ(FormatNagios({Failed("a.fdb", 7, "attach", "No answer.", 3)}, thresholds, std::nullopt)
                .substr(0, 63),
            "FIREBIRD CRITICAL - a.fdb: the attach step ran past the timeout");
  // With no step timed the data is not empty: the total remains.
  EXPECT_EQ(FormatNagios({Failed("a.fdb", 2, "load", "No file named gds32.dll was found.", 0)},
                         thresholds, std::nullopt),
            "FIREBIRD UNKNOWN - a.fdb: the load step failed: No file named gds32.dll was found. | "
            "'total'=0s;;;0\n");
  // An empty list must not read as success: the line says UNKNOWN, and the exit status below is 3
  // to match.
  EXPECT_EQ(FormatNagios({}, thresholds, std::nullopt),
            "FIREBIRD UNKNOWN - no target was checked\n");
  EXPECT_EQ(NagiosExitStatus({}, thresholds), 3);
}

TEST(NagiosOutput, SeveralTargetsGiveTheWorstThenOneLineEach) {
  const NagiosThresholds thresholds = Thresholds("1", "5");
  // One target each of OK, CRITICAL and WARNING, with the worst in the middle, so that neither the
  // first nor the last can pass for it. The quote in the first name tests the doubling in data
  // labels.
  const std::vector<TargetOutcome> outcomes = {Passed("it's.fdb", 0.5),
                                               Failed("b.fdb", 4, "attach", "Refused.", 3),
                                               Passed("c.fdb", 2, 2.25)};
  EXPECT_EQ(NagiosExitStatus(outcomes, thresholds), 2);
  // The 3.25 is the whole run's time and appears as the first line's total; it is not the sum of
  // the targets' totals, which would be 2.2965.
  const std::string out = FormatNagios(outcomes, thresholds, 3.25);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const auto end = out.find('\n', at);
    // An assertion, since without a line end the next position would wrap round to 0 and the loop
    // would never finish.
    ASSERT_NE(end, std::string::npos) << "the output does not end with a line end";
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  // Six lines come from one summary, three targets and two more of data: the first target's data
  // shares the last target's line, so only the second and third need lines of their own.
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[0],
            "FIREBIRD CRITICAL - 3 targets: 1 CRITICAL, 1 WARNING, 0 UNKNOWN, 1 OK; worst b.fdb: "
            "the attach step failed: Refused. | 'total'=3.25s;;;0");
  // rfind with position 0 can match only at the start, so a result of 0 means that the line begins
  // with this text.
  EXPECT_EQ(lines[1].rfind("OK - it's.fdb: every step passed", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "CRITICAL - b.fdb: the attach step failed: Refused.");
  // The last target's line opens the long output's performance data with the first target's.
  EXPECT_EQ(lines[3].rfind("WARNING - c.fdb: every step passed in 2.250 s, attach 2.000 s, past "
                           "the warning threshold attach=1 (attach 2.000 s); server "
                           "LI-V3.0.11.33703 Firebird 3.0 | "
                           "'it''s.fdb load'=0.002s;;;0 ",
                           0),
            0u)
      << lines[3];
  EXPECT_EQ(lines[4].rfind("'b.fdb load'=0.01s;;;0 'b.fdb resolve'=0.01s;;;0 'b.fdb "
                           "attach'=0.01s;1;5;0 'b.fdb total'=0.03s;;;0",
                           0),
            0u)
      << lines[4];
  EXPECT_NE(lines[5].find("'c.fdb attach'=2s;1;5;0"), std::string::npos) << lines[5];
  // Only the first line and the last target's line hold a "|".
  for (const std::size_t i : {1u, 2u, 4u, 5u}) {
    EXPECT_EQ(lines[i].find('|'), std::string::npos) << lines[i];
  }
}

TEST(Numbers, AreWrittenPlainAndShortest) {
  EXPECT_EQ(FormatNumber(0.012), "0.012");
  EXPECT_EQ(FormatNumber(3), "3");
  // Small and large values must not switch to exponent form, which a general number format would
  // do here.
  EXPECT_EQ(FormatNumber(0.00001), "0.00001");
  EXPECT_EQ(FormatNumber(1234567.5), "1234567.5");
  EXPECT_EQ(FormatNumber(-0.5), "-0.5");
  // The double nearest to 1.2345 lies just below it, so the closest three-decimal number is 1.234,
  // not 1.235.
  EXPECT_EQ(FormatFixed(1.2345, 3), "1.234");
  EXPECT_EQ(FormatFixed(2, 3), "2.000");
}

TEST(PrometheusLabels, AreEscapedAsTheFormatSays) {
  // The expected texts include the surrounding quotes. Backslash, quote and line feed are escaped;
  // tab and carriage return stay as they are. Each byte that is not part of valid UTF-8 becomes
  // one replacement character (EF BF BD), so the cut sequence of two bytes gives two and the
  // surrogate's three bytes give three.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"C:\\fb\\a.fdb", "\"C:\\\\fb\\\\a.fdb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"two\nlines", "\"two\\nlines\""},
      {"tab\tand\rcr", "\"tab\tand\rcr\""},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "\"Gr\xC3\xBC\xC3\x9F"
       "e\""},
      {"latin1 \xFC!", "\"latin1 \xEF\xBF\xBD!\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(EscapeLabelValue(value), expected) << value;
  }
}

TEST(PrometheusText, HoldsEveryFamilyWithHelpAndType) {
  // The two targets differ in what is known of them: the passed one has a version, route and
  // encryption to report, the failed one only its cause key and step. The quotes in the failed
  // name must come out escaped in each of its samples.
  TargetOutcome passed = Passed("a.fdb", 0.012);
  passed.Route = "embedded";
  passed.Encrypted = false;
  TargetOutcome failed = Failed("b \"x\".fdb", 4, "attach", "Refused.\nTwice.", 3);
  failed.CauseKey = "login_rejected";
  const std::string text = FormatPrometheus({passed, failed});
  const char* const expected[] = {
      "# HELP firebird_up ",
      "# TYPE firebird_up gauge\n",
      "firebird_up{target=\"a.fdb\"} 1\n",
      "firebird_up{target=\"b \\\"x\\\".fdb\"} 0\n",
      "# TYPE firebird_check_duration_seconds gauge\n",
      "firebird_check_duration_seconds{target=\"a.fdb\"} 0.0165\n",
      "# TYPE firebird_step_duration_seconds gauge\n",
      "firebird_step_duration_seconds{target=\"a.fdb\",step=\"attach\"} 0.012\n",
      "firebird_step_duration_seconds{target=\"b \\\"x\\\".fdb\",step=\"attach\"} 0.01\n",
      "# TYPE firebird_info gauge\n",
      "firebird_info{target=\"a.fdb\",server_version=\"LI-V3.0.11.33703 Firebird 3.0\","
      "ods=\"12.0\",route=\"embedded\",encrypted=\"false\"} 1\n",
      "# TYPE firebird_check_status gauge\n",
      "firebird_check_status{target=\"a.fdb\",cause=\"\",step=\"\"} 0\n",
      "firebird_check_status{target=\"b \\\"x\\\".fdb\",cause=\"login_rejected\",step=\"attach\"} "
      "4\n",
  };
  // Each search starts where the last part was found, so the list checks the order of the families
  // and of the samples within them as well as their presence. A new entry must go at its place in
  // the output.
  std::size_t at = 0;
  for (const char* part : expected) {
    const auto found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << part << "\nin:\n"
                                        << text;
    at = found;
  }
  // The steps that did not run have no sample.
  EXPECT_EQ(text.find("target=\"b \\\"x\\\".fdb\",step=\"info\""), std::string::npos) << text;
  // Nothing is known of a target that failed its attach: no info sample; and no sentence is a
  // label's value, since each new wording would start a new series.
  EXPECT_EQ(text.find("firebird_info{target=\"b "), std::string::npos) << text;
  // Searches the whole text, so the sentence may not turn up in a comment line either; the cause
  // is carried by its key, login_rejected.
  EXPECT_EQ(text.find("Refused."), std::string::npos) << text;
  // No target has health facts: no health family is written, not even its HELP.
  EXPECT_EQ(text.find("firebird_transaction_"), std::string::npos) << text;
}

}  // namespace
