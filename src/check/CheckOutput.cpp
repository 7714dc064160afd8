// Formatting the check's report: aligned text sections, or JSON through nlohmann/json.
#include "check/CheckOutput.h"

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

namespace check {

namespace {

constexpr std::size_t Indent = 2;
constexpr std::size_t LabelWidth = 16;
constexpr std::size_t StepNameWidth = 13;

// Splits `text` into lines of at most `width` characters, breaking at spaces; a word longer
// than the width gets a line of its own.
std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string word;
  std::string line;
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) {
      line += ' ';
    }
    line += word;
  }
  if (!line.empty() || lines.empty()) {
    lines.push_back(line);
  }
  return lines;
}

// A labelled value: the label in its column, the value wrapped beside it.
void Field(std::string& out, const std::string& label, const std::string& value) {
  const std::string margin(Indent + LabelWidth, ' ');
  bool first = true;
  for (const std::string& line : Wrap(value, TextWidth - margin.size())) {
    if (first) {
      std::string head = std::string(Indent, ' ') + label;
      head.resize(margin.size(), ' ');
      out += head + line + "\n";
      first = false;
    } else {
      out += margin + line + "\n";
    }
  }
}

void Fields(std::string& out, const std::string& label, const std::vector<std::string>& values) {
  bool first = true;
  for (const std::string& value : values) {
    Field(out, first ? label : "", value);
    first = false;
  }
}

std::string Or(const std::optional<std::string>& value, const char* absent) {
  return value ? *value : absent;
}

std::string Number(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "not answered";
}

std::optional<std::string> Ods(const DatabaseFacts& facts) {
  if (!facts.OdsMajor || !facts.OdsMinor) {
    return std::nullopt;
  }
  return std::to_string(*facts.OdsMajor) + "." + std::to_string(*facts.OdsMinor);
}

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
    line.resize(Indent + StepNameWidth + 20 - ms.size(), ' ');
    line += ms;
  }
  return line;
}

std::string Joined(const std::vector<std::string>& texts, const char* separator) {
  std::string joined;
  for (const std::string& text : texts) {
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
  if (loadFailed) {
    Fields(out, "Searched", library.Searched);
  }
  if (!library.Others.empty()) {
    Fields(out, "Others", library.Others);
  }
  if (loadFailed) {
    return;
  }
  Field(out, "Entry points", std::to_string(library.Found) + " of 26 found");
  if (!library.Missing.empty()) {
    Field(out, "Missing", Joined(library.Missing, " "));
  }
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
  if (!asked) {
    return;
  }
  const std::vector<std::string> none = {"not answered"};
  Fields(out, "Server version", db.ServerVersion ? *db.ServerVersion : none);
  Fields(out, "Firebird", db.FirebirdVersion ? *db.FirebirdVersion : none);
  Field(out, "File", Or(db.File, "not answered"));
  Field(out, "Site", Or(db.Site, "not answered"));
  if (db.Hosts && !db.Hosts->empty()) {
    Fields(out, "Hosts", *db.Hosts);
  }
  Field(out, "Implementation",
        db.Implementations ? ImplementationText(*db.Implementations) : "not answered");
  Field(out, "ODS", Or(Ods(db), "not answered"));
  Field(out, "Page size", Number(db.PageSize));
  Field(out, "Dialect", Number(db.Dialect));
  Field(out, "Created", Or(db.Created, "not answered"));
}

std::string ResultLine(const Report& report) {
  const int status = ExitStatus(report);
  if (status == 0) {
    return "Result: every step passed.\n";
  }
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

nlohmann::ordered_json Nullable(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json Nullable(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json Nullable(const std::optional<std::vector<std::string>>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string FormatText(const Report& report) {
  std::string out;
  const bool loadFailed = report.At(Step::Load).Status != StepStatus::Ok;
  LibrarySection(out, report.Library, loadFailed);
  out += "\n";
  DatabaseSection(out, report.Database, report.At(Step::Info).Status == StepStatus::Ok);
  out += "\nSteps\n";
  bool interrupted = false;
  for (const StepResult& step : report.Steps) {
    // Only the first interrupted step ran, or was about to: the later ones show no time.
    out += StepLine(step, !interrupted) + "\n";
    interrupted = interrupted || step.Status == StepStatus::Interrupted;
    const std::string margin(Indent * 2, ' ');
    for (const std::string& message : step.Messages) {
      for (const std::string& line : Wrap(message, TextWidth - margin.size())) {
        out += margin + line + "\n";
      }
    }
    if (!step.Codes.empty()) {
      std::vector<std::string> codes;
      for (const std::int64_t code : step.Codes) {
        codes.push_back(std::to_string(code));
      }
      out += margin + "codes: " + Joined(codes, ", ") + "\n";
    }
    if (step.SqlState) {
      out += margin + "SQLSTATE: " + *step.SqlState + "\n";
    }
  }
  out += '\n';
  out += ResultLine(report);
  return out;
}

std::string FormatJson(const Report& report) {
  using json = nlohmann::ordered_json;
  const LibraryFacts& library = report.Library;
  json optional = json::object();
  for (const auto& [name, present] : library.Optional) {
    optional[name] = present;
  }
  json out;
  out["ok"] = report.Ok();
  out["library"] = {
      {"name", library.Name},
      {"path", Nullable(library.Path)},
      {"error", Nullable(library.Error)},
      {"explanation", Nullable(library.Explanation)},
      {"searched", library.Searched},
      {"others", library.Others},
      {"entry_points", {{"found", library.Found}, {"missing", library.Missing}}},
      {"optional", optional},
      {"client_version", Nullable(library.ClientVersion)},
      {"behind", Nullable(library.Behind)},
  };
  const DatabaseFacts& db = report.Database;
  json implementation = nullptr;
  if (db.Implementations) {
    implementation = json::array();
    for (const Implementation& pair : *db.Implementations) {
      implementation.push_back({{"code", pair.Code}, {"class", pair.Class}});
    }
  }
  out["database"] = {
      {"name", db.Name},
      {"user", db.User},
      {"server_version", Nullable(db.ServerVersion)},
      {"firebird_version", Nullable(db.FirebirdVersion)},
      {"file", Nullable(db.File)},
      {"site", Nullable(db.Site)},
      {"hosts", Nullable(db.Hosts)},
      {"implementation", implementation},
      {"ods", Nullable(Ods(db))},
      {"page_size", Nullable(db.PageSize)},
      {"dialect", Nullable(db.Dialect)},
      {"created", Nullable(db.Created)},
  };
  json steps = json::array();
  for (const StepResult& step : report.Steps) {
    steps.push_back({
        {"name", StepName(step.Name)},
        {"status", StepStatusName(step.Status)},
        {"ms", step.Milliseconds},
        {"messages", step.Messages},
        {"codes", step.Codes},
        {"sqlstate", Nullable(step.SqlState)},
    });
  }
  out["steps"] = steps;
  // Bytes that are not UTF-8 (a message in the system's code page) are replaced, not refused.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string FormatReport(const Report& report, bool json) {
  return json ? FormatJson(report) : FormatText(report);
}

void LiveLines::StepStarted(Step step) {
  StepResult running;
  running.Name = step;
  std::string line = StepLine(running);
  line.resize(Indent + StepNameWidth);
  std::fputs((line + "...").c_str(), out_);
  std::fflush(out_);
}

void LiveLines::StepEnded(const StepResult& result) {
  std::fprintf(out_, "\r%s\n", StepLine(result).c_str());
  std::fflush(out_);
}

std::string EndOfLiveLine(const StepResult& step) { return "\r" + StepLine(step) + "\n"; }

void EndOverrunningProgram(ProgramEnd& end, const Report& report, Step step) {
  end.Leave(report, step,
            std::string("ibapicheck: the ") + StepName(step) + " step ran past the timeout of " +
                std::to_string(report.TimeoutSeconds) + " s; ending.\n",
            TimeoutStatus, std::chrono::milliseconds(0));
}

}  // namespace check
