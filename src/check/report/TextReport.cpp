// The check's report as aligned text sections, and the live lines of the steps on a terminal.
#include "check/report/TextAndJson.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "check/report/HealthForms.h"
#include "check/report/LineRule.h"
#include "check/report/Utf8.h"
#include "check/run/TimeoutPolicy.h"
#include "interface/ClientInterface.h"

namespace check {

namespace {

// Lays out a report as text and draws the steps' live lines. FormatText passes one growing string
// through the section builders, which append to it in reading order; the later sections appear
// only when the report has their facts. Labelled values go through Field, Fields or PackedFields,
// which share the columns set by the widths here and escape what they show. StepLine builds a
// step's line for both the report and the terminal, so the two look alike. On a terminal
// StepStarted must come before StepEnded, which writes over the line that the first left open.
constexpr std::size_t Indent = 2;
constexpr std::size_t LabelWidth = 16;
constexpr std::size_t StepNameWidth = 13;

// The start of a labelled line: the indent, then the label padded to the values' column.
std::string Head(const std::string& label) {
  std::string head = std::string(Indent, ' ') + label;
  // Values start at column 18, after 2 blanks and 16 for the label. The resize also cuts, so a
  // label has to be shorter than 16 characters to stay whole with a blank after it.
  head.resize(Indent + LabelWidth, ' ');
  return head;
}

// A labelled value: the label in its column, the value whole beside it, on one line however
// long it is.
void Field(std::string& out, const std::string& label, const std::string& value) {
  out += Head(label) + EscapeValue(value) + "\n";
}

// Only the first value carries the label; the others line up under it. An empty list writes
// nothing at all, not even the label.
void Fields(std::string& out, const std::string& label, const std::vector<std::string>& values) {
  bool first = true;
  for (const std::string& value : values) {
    Field(out, first ? label : "", value);
    first = false;
  }
}

// Labelled values side by side, separated by blanks, as many as fit on a line of TextWidth;
// lines break only between values, so that no value is split.
void PackedFields(std::string& out, const std::string& label,
                  const std::vector<std::string>& values) {
  // 80 less 2 and 16 leaves 62 columns. Two names of 30 take 61 with their blank and share a line;
  // a third starts the next.
  const std::size_t room = TextWidth - Indent - LabelWidth;
  std::vector<std::string> lines;
  for (const std::string& value : values) {
    // Measured after escaping, since an escaped byte takes more columns than the byte itself.
    const std::string shown = EscapeValue(value);
    if (!lines.empty() && lines.back().size() + 1 + shown.size() <= room) {
      lines.back() += ' ' + shown;
    } else {
      // Also the way for a value wider than the room: it gets a line to itself and runs past the
      // width rather than being split.
      lines.push_back(shown);
    }
  }
  bool first = true;
  for (const std::string& line : lines) {
    out += Head(first ? label : "") + line + "\n";
    first = false;
  }
}

// Tests whether there is a value, not what it holds: an empty string that is present is shown
// empty, without the substitute.
std::string Or(const std::optional<std::string>& value, const char* absent) {
  return value ? *value : absent;
}

// An answered 0 is shown as 0; only a missing answer gives the words.
std::string Number(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "not answered";
}

std::optional<std::string> Ods(const DatabaseFacts& facts) {
  // Half a version would mislead, so both numbers are needed: 12 and 0 give "12.0", 12 alone gives
  // nothing.
  if (!facts.OdsMajor || !facts.OdsMinor) {
    return std::nullopt;
  }
  return std::to_string(*facts.OdsMajor) + "." + std::to_string(*facts.OdsMinor);
}

// The pairs (1, 2) and (3, 4) become "1 (class 2), 3 (class 4)"; an empty list becomes an empty
// string.
std::string ImplementationText(const std::vector<Implementation>& pairs) {
  std::string text;
  for (const Implementation& pair : pairs) {
    if (!text.empty()) {
      text += ", ";
    }
    text += std::to_string(pair.Code);
    text += " (class ";
    text += std::to_string(pair.Class);
    text += ")";
  }
  return text;
}

// The step's name, status and, when `timed`, its time.
std::string StepLine(const StepResult& step, bool timed = true) {
  std::string line = std::string(Indent, ' ') + StepName(step.Name);
  line.resize(Indent + StepNameWidth, ' ');
  line += StepStatusName(step.Status);
  if (timed && step.Status != StepStatus::NotRun) {
    const std::string ms = std::to_string(step.Milliseconds) + " ms";
    // Pads so that the time ends at column 35 whatever its length: "12 ms" has 5 characters, so
    // the line is brought to 30 before it is added.
    line.resize(Indent + StepNameWidth + 20 - ms.size(), ' ');
    line += ms;
  }
  return line;
}

std::string Joined(const std::vector<std::string>& texts, const char* separator) {
  std::string joined;
  for (const std::string& text : texts) {
    // Looks at the text so far, not at a position, so empty texts at the front bring no separator.
    if (!joined.empty()) {
      joined += separator;
    }
    joined += text;
  }
  return joined;
}

void LibrarySection(std::string& out, const LibraryFacts& library, bool loadFailed) {
  out += "Library\n";
  Field(out, "Name", library.Name);
  Field(out, "Loaded", Or(library.Path, "nothing"));
  if (library.Error) {
    Field(out, "Error", *library.Error);
  }
  if (library.Explanation) {
    Field(out, "Why", *library.Explanation);
  }
  // The places searched matter only when nothing could be loaded from them; after a successful
  // load they are left out.
  if (loadFailed) {
    Fields(out, "Searched", library.Searched);
  }
  if (!library.Others.empty()) {
    Fields(out, "Others", library.Others);
  }
  // What follows describes a loaded library, so a failed load ends the section here instead of
  // listing facts that were not gathered.
  if (loadFailed) {
    return;
  }
  if (library.Verdict) {
    Field(out, "Verdict", *library.Verdict);
  }
  Field(out, "Entry points",
        library.Found
            ? std::to_string(*library.Found) + " of " + std::to_string(EntryPointCount) + " found"
            : "not looked up");
  if (!library.Missing.empty()) {
    PackedFields(out, "Missing", library.Missing);
  }
  // Each optional entry point is listed whether found or not, so that an absent one can be seen.
  std::vector<std::string> optional;
  for (const auto& [name, present] : library.Optional) {
    optional.push_back(name + (present ? " present" : " absent"));
  }
  Fields(out, "Optional", optional);
  Field(out, "Client version", Or(library.ClientVersion, "unknown"));
  if (library.Behind) {
    Field(out, "Behind it", *library.Behind);
  }
}

void DatabaseSection(std::string& out, const DatabaseFacts& db, bool asked) {
  out += "Database\n";
  Field(out, "Name", db.Name);
  Field(out, "User", db.User);
  std::string credentials = db.UserGiven ? "user from --user" : "user by default";
  // Without a known source the line ends after the user part; that differs from the None case,
  // which states that there is no password. Only the source is written here, not the password.
  if (db.Password) {
    switch (*db.Password) {
      case PasswordFrom::None:
        credentials += ", no password";
        break;
      case PasswordFrom::Setting:
        credentials += ", password from DatabasePassword";
        break;
      case PasswordFrom::Prompt:
        credentials += ", password from the prompt";
        break;
      case PasswordFrom::Environment:
        credentials += ", password from ISC_PASSWORD";
        break;
      case PasswordFrom::File:
        credentials += ", password from the passwords file";
        break;
    }
  }
  Field(out, "Credentials", credentials);
  // Name, user and credentials are known without the server. The rest are its answers, and are
  // skipped whole unless the info step passed, rather than shown as a column of "not answered".
  if (!asked) {
    return;
  }
  // A list of one, so that a missing answer still gets its labelled line from Fields; an empty
  // list would write none.
  const std::vector<std::string> none = {"not answered"};
  Fields(out, "Server version", db.ServerVersion ? *db.ServerVersion : none);
  Fields(out, "Firebird", db.FirebirdVersion ? *db.FirebirdVersion : none);
  Field(out, "File", Or(db.File, "not answered"));
  Field(out, "Site", Or(db.Site, "not answered"));
  // Unlike its neighbours, this line is dropped when there is nothing to show.
  if (db.Hosts && !db.Hosts->empty()) {
    Fields(out, "Hosts", *db.Hosts);
  }
  Field(out, "Implementation",
        db.Implementations ? ImplementationText(*db.Implementations) : "not answered");
  Field(out, "ODS", Or(Ods(db), "not answered"));
  Field(out, "Page size", Number(db.PageSize));
  Field(out, "Dialect", Number(db.Dialect));
  Field(out, "Created", Or(db.Created, "not answered"));
  Field(out, "Replica", Or(ReplicaModeText(db.Since40), "not answered"));
}

// "none", or the time with its unit; "not answered" for a server that does not tell.
std::string TimeoutText(const std::optional<std::int64_t>& value, const char* unit) {
  // A limit of 0 means no limit and is told apart from no answer: 0 gives "none", 500 with "ms"
  // gives "500 ms".
  return !value ? "not answered" : *value == 0 ? "none" : std::to_string(*value) + " " + unit;
}

// Keeps a known "no" apart from a value that could not be found out.
std::string YesNo(const std::optional<bool>& value) {
  return value ? (*value ? "yes" : "no") : "not known";
}

void ConnectionSection(std::string& out, const ConnectionFacts& connection) {
  out += "Connection\n";
  Field(out, "Route", connection.Route);
  if (connection.Host) {
    Field(out, "Host", *connection.Host);
  }
  if (connection.Port) {
    Field(out, "Port", std::to_string(*connection.Port));
  }
  // Protocol, encryption and compression belong to a network connection, so other routes get no
  // such lines instead of a row of "not known".
  if (connection.Route == "remote") {
    Field(out, "Protocol", Or(connection.Protocol, "not known"));
    Field(out, "Encrypted", YesNo(connection.Encrypted));
    Field(out, "Compressed", YesNo(connection.Compressed));
  }
  if (connection.Route == "remote") {
    Field(out, "Crypt plugin", Or(connection.WireCryptPlugin, "not known"));
  }
  Field(out, "Login method", Or(connection.AuthMethod, "not known"));
  Field(out, "Character set", Or(connection.Charset, "not known"));
  Field(out, "Query timeout", TimeoutText(connection.StatementTimeoutMs, "ms"));
  Field(out, "Idle timeout", TimeoutText(connection.IdleTimeoutSeconds, "s"));
}

void SettingsSection(std::string& out, const ClientSettingsFacts& settings) {
  out += "Client settings\n";
  Field(out, "Config file",
        settings.ConfigFile ? *settings.ConfigFile + (settings.ConfigFileExists ? "" : " (none)")
                            : std::string("not found"));
  Field(out, "AuthClient", settings.AuthClient);
  Field(out, "WireCrypt", settings.WireCrypt);
  Field(out, "Providers", settings.Providers);
  Field(out, "WireCryptPlugin", settings.WireCryptPlugin);
  // The path alone on its line, whole, and what is known of it on the next.
  Field(out, "Lock folder", settings.LockFolder);
  // The owner stands for the folder's existence: without one the folder is reported as not there
  // yet, and its mode is not looked at. Whether this user can use it is added in either case.
  std::string state = settings.LockFolderOwner ? "owner " + *settings.LockFolderOwner + ", mode " +
                                                     settings.LockFolderMode.value_or("")
                                               : std::string("not there yet");
  state += settings.LockFolderUsable ? ", usable by this user" : ", not usable by this user";
  // The empty label puts the state in the values' column, right under the path.
  Field(out, "", state);
  std::vector<std::string> environment;
  if (settings.IscUserSet) {
    environment.emplace_back("ISC_USER");
  }
  if (settings.IscPasswordSet) {
    environment.emplace_back("ISC_PASSWORD");
  }
  // Names the variables that are set and never their values: with both set the line reads
  // "ISC_USER and ISC_PASSWORD set".
  Field(out, "Environment",
        environment.empty() ? "neither ISC_USER nor ISC_PASSWORD set"
                            : Joined(environment, " and ") + " set");
}

std::string CodesText(const std::vector<std::int64_t>& codes) {
  std::vector<std::string> texts;
  for (const std::int64_t code : codes) {
    texts.push_back(std::to_string(code));
  }
  return Joined(texts, ", ");
}

void RetriesSection(std::string& out, const std::vector<RetryResult>& retries) {
  out += "Retries\n";
  // Each configuration item on a line of its own, whole, and its outcome under it.
  const std::string margin(Indent * 2, ' ');
  for (const RetryResult& retry : retries) {
    out += std::string(Indent, ' ') + EscapeValue(retry.Config) + "\n";
    // A pass shows no codes. A failure with codes 5 and 7 after 30 ms reads "failed, codes: 5, 7,
    // 30 ms".
    std::string line = retry.Passed ? "passed" : "failed, codes: " + CodesText(retry.Codes);
    line += ", " + std::to_string(retry.Milliseconds) + " ms";
    out += margin + line + "\n";
  }
}

void DiagnosisSection(std::string& out, const std::vector<Finding>& findings) {
  out += "Diagnosis\n";
  // The cause stands at 2 blanks and all that belongs to it at 4, which keeps one finding apart
  // from the next without blank lines.
  const std::string margin(Indent * 2, ' ');
  for (const Finding& finding : findings) {
    out += std::string(Indent, ' ') + finding.Cause + "\n";
    out += margin + EscapeValue(finding.Text) + "\n";
    if (finding.Fix) {
      out += margin + "Fix: " + EscapeValue(*finding.Fix) + "\n";
    }
    for (const auto& [name, value] : finding.Facts) {
      out += margin + name + ": " + EscapeValue(value) + "\n";
    }
  }
}

std::string ResultLine(const Report& report) {
  const int status = ExitStatus(report);
  if (status == 0) {
    return "Result: every step passed.\n";
  }
  // The first step that is not Ok, in the report's order, names the result; later ones are not
  // mentioned.
  for (const StepResult& step : report.Steps) {
    if (step.Status != StepStatus::Ok) {
      return std::string("Result: the ") + StepName(step.Name) + " step " +
             (step.Status == StepStatus::Timeout       ? "ran past the timeout"
              : step.Status == StepStatus::Interrupted ? "was interrupted"
                                                       : "failed") +
             " (exit status " + std::to_string(status) + ").\n";
    }
  }
  return {};
}

}  // namespace

std::string EscapeValue(std::string_view value) { return CleanText(value, TextLine); }

std::string FormatText(const Report& report) {
  std::string out;
  // Any status but Ok counts, so a load that timed out or was interrupted also gets the searched
  // places and the short library section.
  const bool loadFailed = report.At(Step::Load).Status != StepStatus::Ok;
  LibrarySection(out, report.Library, loadFailed);
  out += "\n";
  DatabaseSection(out, report.Database, report.At(Step::Info).Status == StepStatus::Ok);
  // The same condition as for the server's answers above: the health lines are read only after the
  // info step passed.
  if (report.At(Step::Info).Status == StepStatus::Ok) {
    out += "\nHealth\n";
    for (const auto& [label, value] : DescribeHealthLines(report.Database.Health)) {
      Field(out, label, value);
    }
  }
  out += "\nSteps\n";
  bool interrupted = false;
  for (const StepResult& step : report.Steps) {
    // Only the first interrupted step ran, or was about to: the later ones show no time.
    out += StepLine(step, !interrupted) + "\n";
    // Set after the line is built, so the first interrupted step still shows its time and those
    // after it do not.
    interrupted = interrupted || step.Status == StepStatus::Interrupted;
    const std::string margin(Indent * 2, ' ');
    for (const std::string& message : step.Messages) {
      out += margin + EscapeValue(message) + "\n";
    }
    if (!step.Codes.empty()) {
      std::vector<std::string> codes;
      for (const std::int64_t code : step.Codes) {
        codes.push_back(std::to_string(code));
      }
      out += margin + "codes: " + Joined(codes, ", ") + "\n";
    }
    if (step.SqlState) {
      out += margin + "SQLSTATE: " + EscapeValue(*step.SqlState) + "\n";
    }
  }
  // Each optional section brings its own blank line before it, so an absent one leaves no double
  // gap.
  if (report.Connection) {
    out += '\n';
    ConnectionSection(out, *report.Connection);
  }
  if (report.ClientSettings) {
    out += '\n';
    SettingsSection(out, *report.ClientSettings);
  }
  if (!report.Retries.empty()) {
    out += '\n';
    RetriesSection(out, report.Retries);
  }
  if (!report.Diagnosis.empty()) {
    out += '\n';
    DiagnosisSection(out, report.Diagnosis);
  }
  out += '\n';
  out += ResultLine(report);
  return out;
}

std::optional<std::string> OdsText(const DatabaseFacts& facts) { return Ods(facts); }

std::string FormatReport(const Report& report, bool json) {
  return json ? FormatJson(report) : FormatText(report);
}

void LiveLines::StepStarted(Step step) {
  StepResult running;
  running.Name = step;
  std::string line = StepLine(running);
  // Cuts the line back to column 15, right after the name: the status and time that StepLine added
  // mean nothing while the step still runs.
  line.resize(Indent + StepNameWidth);
  std::fputs((line + "...").c_str(), out_);
  // The line has no line end yet, so without the flush it could stay in the stream's buffer until
  // the step is over.
  std::fflush(out_);
}

void LiveLines::StepEnded(const StepResult& result) {
  // The carriage return goes back to the start of the open line. Name and dots take 18 columns,
  // and a line with its time takes 35, so nothing of the old text shows through.
  std::fprintf(out_, "\r%s\n", StepLine(result).c_str());
  std::fflush(out_);
}

// Gives the same characters as StepEnded prints, but as a string, so the caller chooses how to
// write them.
std::string EndOfLiveLine(const StepResult& step) {
  // Appended rather than concatenated: GCC 12 at -O3 misreads `"\r" + std::string`.
  std::string line = "\r";
  line += StepLine(step);
  line += '\n';
  return line;
}

}  // namespace check
