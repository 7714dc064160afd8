// The check as a Nagios or Icinga plugin: one status line, the cause, performance data after
// "|", and the plugin's exit status, as the Monitoring Plugins development guidelines set out.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check/report/Outcome.h"
#include "check/report/ScratchText.h"

namespace check::monitoring {

// The plugin's states, by the exit status each gives.
enum class PluginState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
const char* PluginStateName(PluginState state);

// The plugin's exit status in `state`.
constexpr int PluginExitStatus(PluginState state) { return static_cast<int>(state); }

// The state that the check's exit status `status` gives a target, from how ExitStatuses says a
// run with it ended: OK where it passed; CRITICAL where the check was made and failed (a
// refused attach, information call or transaction, a step past the timeout); UNKNOWN where it
// could not be made here (a usage error, a library that would not load, an entry point
// missing) and for any other (a signal's, one unheard of). Thresholds are StateOf's.
PluginState StateOfStatus(int status);

// The plugin's whole output for a run that could check nothing: "FIREBIRD UNKNOWN - " and
// `message` cleaned by the plugin's line rule (PluginLine: a "|", a line end, every control
// byte and each byte that is no UTF-8 as \xNN), then LF: always one line with no data. The one
// place besides FormatNagios that writes the line.
std::string UnknownLine(const std::string& message);

// The worse of two states: CRITICAL, then WARNING, then UNKNOWN, then OK.
PluginState WorseState(PluginState a, PluginState b);

// A threshold in the guidelines' range form "[@]start:end": "10" is 0 to 10, "10:" 10 to
// infinity, "~:10" minus infinity to 10, "1:2" 1 to 2, ends included. A value outside the
// range alerts; with "@", a value inside it does.
struct Range {
  double Start = 0;
  double End = std::numeric_limits<double>::infinity();
  bool Inside = false;
  std::string Text;  // as given, for the performance data
};

// Reads a range; numbers in the C locale whatever the environment's. Refused, with a phrase
// for an option's message: an empty text, a number that does not read, start above end.
std::variant<Range, std::string> ParseRange(std::string_view text);

// True when `value` alerts against `range`.
bool Alerts(const Range& range, double value);

// The ranges of one health fact, by its key in the health table ("oat_gap").
struct HealthThreshold {
  std::string Name;
  std::optional<Range> Warning;
  std::optional<Range> Critical;
};

struct NagiosThresholds {
  std::optional<Range> Warning;         // --warning [attach=]RANGE
  std::optional<Range> Critical;        // --critical [attach=]RANGE
  std::string Step;                     // the step whose time they judge: the attach step's name
  std::vector<HealthThreshold> Health;  // --warning NAME=RANGE, ..., in the order first given
};

// A threshold that a target's value alerts on.
struct PassedThreshold {
  PluginState Level = PluginState::Ok;  // Warning or Critical
  std::string Name;                     // "attach", "oat_gap", ...
  std::string RangeText;                // as given
  std::string ValueText;                // "0.012 s", "25"
};

// The worst threshold that `outcome` passes: CRITICAL before WARNING, and of two at one level the
// attach's, then the health thresholds in the order given; nothing when it passes none (or the
// check did not pass, when no threshold is judged).
std::optional<PassedThreshold> FindWorstThreshold(const TargetOutcome& outcome,
                                                  const NagiosThresholds& thresholds);

// The state of one target: OK when every step passed and no threshold alerts: neither of the
// judged step's time nor any health fact's (CRITICAL, else WARNING, when one does); a health
// fact not answered alerts on none; UNKNOWN when the check could not be
// made here (status 1 a usage error, 2 the library would not load, 3 an entry point missing);
// CRITICAL for any other failure (4 to 7: the attach, the information call, the transaction,
// the detach, a timeout).
PluginState StateOf(const TargetOutcome& outcome, const NagiosThresholds& thresholds);

// The plugin's output, every line ended by LF. One target:
//   FIREBIRD OK - <target>: <what happened> | '<step>'=<s>s;<warn>;<crit>;0 ... 'total'=<s>s;;;0
// Several: a first line with the worst state, the counts and the worst target's text, then one
// line "<STATE> - <target>: <text>" per target in the order given, the last ended by "| " and
// the performance data of the first target that has any (the guidelines' long output carries
// more data only on the lines after it), then one line of performance data per further target
// that has any, each label prefixed with "<target> ". Steps that did not run have no data; names
// and causes are cleaned by the plugin's line rule (PluginLine: "|", line ends, tabs, every other
// control byte and each byte that is no UTF-8 as \xNN), and a "'" in a label is doubled.
// `runSeconds` is the whole run's time, given as 'total' for several targets.
std::string FormatNagios(const std::vector<TargetOutcome>& outcomes,
                         const NagiosThresholds& thresholds, std::optional<double> runSeconds);

// FormatNagios's output written as targets end, for a run of any length: each target's line
// and performance data go to ScratchText files as it is added (the last line and the first
// data are held back, as the last line carries that data), and the first line's counts and
// worst target are kept as they go. Holds in memory the first target's outcome (the form of a
// run of one) and no more of any other. Finish writes through `write` what FormatNagios
// returns for the same outcomes.
class NagiosStream {
 public:
  explicit NagiosStream(NagiosThresholds thresholds);
  void Add(const TargetOutcome& outcome);
  void Finish(std::optional<double> runSeconds, const std::function<void(std::string_view)>& write);
  // NagiosExitStatus of the outcomes added.
  int ExitStatus() const;

 private:
  NagiosThresholds thresholds_;
  std::size_t count_ = 0;
  std::array<std::size_t, 4> counts_{};  // by PluginState
  PluginState worst_ = PluginState::Ok;
  std::string worstText_;  // the first line's "<target>: <text>" of the worst target
  std::optional<TargetOutcome> first_;
  ScratchText lines_;  // every target's line but the last, each ended by LF
  std::string lastLine_;
  std::optional<std::string> firstData_;  // the first target's data that has any
  ScratchText data_;                      // the data of each further target, a line each
};

// The exit status for `outcomes`: the worst state's (UNKNOWN for none).
int NagiosExitStatus(const std::vector<TargetOutcome>& outcomes,
                     const NagiosThresholds& thresholds);

}  // namespace check::monitoring
