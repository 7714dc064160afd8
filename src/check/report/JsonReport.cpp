// The check's report as one JSON object or one JSON Lines line, through nlohmann/json.
#include <nlohmann/json.hpp>
#include <string>

#include "check/report/HealthForms.h"
#include "check/report/TextAndJson.h"

namespace check {

namespace {

// Appends `byte` as two lower-case hex digits.
void AppendHex(std::string& out, unsigned char byte) {
  static const char digits[] = "0123456789abcdef";
  // The high half comes first, so 0x9b gives "9b". As `byte` is unsigned, both indexes stay within
  // 0 to 15.
  out += digits[byte >> 4];
  out += digits[byte & 0xf];
}

// `dumped` JSON with DEL and the C1 controls, which JSON lets through as they are, written as
// \u escapes as well, so that no string in it drives a terminal. They can stand only inside
// strings, and `dumped` is valid UTF-8, so 0xc2 there always starts a character.
std::string EscapeJsonControls(const std::string& dumped) {
  std::string out;
  // Only a starting size: an escape takes six characters in place of one or two bytes, so the text
  // may grow past it.
  out.reserve(dumped.size());
  for (std::size_t at = 0; at < dumped.size(); ++at) {
    const auto byte = static_cast<unsigned char>(dumped[at]);
    if (byte == 0x7f) {
      out += "\\u007f";
    } else if (byte == 0xc2 && at + 1 < dumped.size() &&
               static_cast<unsigned char>(dumped[at + 1]) < 0xa0) {
      out += "\\u00";
      // The increment uses up the second byte; without it the loop would write that byte again
      // after the escape.
      AppendHex(out, static_cast<unsigned char>(dumped[++at]));
    } else {
      out += dumped[at];
    }
  }
  return out;
}

// Null means not known, so an empty string stays "" and remains distinct from it. Both branches
// are spelled as JSON values because the conditional needs one common type.
nlohmann::ordered_json Nullable(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json Nullable(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A list that is known but empty is written as [], not as null.
nlohmann::ordered_json Nullable(const std::optional<std::vector<std::string>>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Builds the members that FormatJson and FormatJsonLine share. An ordered_json keeps members in
// the order they are first set, so the order of the statements below is the order in the output.
nlohmann::ordered_json ReportObject(const Report& report) {
  using json = nlohmann::ordered_json;
  const LibraryFacts& library = report.Library;
  // The same members whatever happened: null where the resolve did not tell.
  json optional = json::object();
  for (const char* name : OptionalCallNames) {
    optional[name] = nullptr;
  }
  // Setting a name that is already there keeps its place, so the order of OptionalCallNames holds
  // whatever order the results come in.
  for (const auto& [name, present] : library.Optional) {
    optional[name] = present;
  }
  // Both members hang on Found: an empty Missing list alone would look like a library that lacks
  // nothing, even where the entry points were never counted.
  const json found = library.Found ? json(*library.Found) : json(nullptr);
  const json missing = library.Found ? json(library.Missing) : json(nullptr);
  json out;
  out["ok"] = report.Ok();
  // nlohmann/json reads a braced list as an object when each element is a pair that starts with a
  // string, and as an array otherwise; the nested braces below depend on that.
  out["library"] = {
      {"name", library.Name},
      {"path", Nullable(library.Path)},
      {"error", Nullable(library.Error)},
      {"explanation", Nullable(library.Explanation)},
      {"verdict", Nullable(library.Verdict)},
      {"searched", library.Searched},
      {"others", library.Others},
      {"entry_points", {{"found", found}, {"missing", missing}}},
      {"optional", optional},
      {"client_version", Nullable(library.ClientVersion)},
      {"behind", Nullable(library.Behind)},
  };
  const DatabaseFacts& db = report.Database;
  // Stays null where no list was read; a list that was read but is empty becomes [].
  json implementation = nullptr;
  if (db.Implementations) {
    implementation = json::array();
    for (const Implementation& pair : *db.Implementations) {
      implementation.push_back({{"code", pair.Code}, {"class", pair.Class}});
    }
  }
  // Here `user` is the name itself, while `credentials.user` tells only whether it came from
  // --user or is the default.
  out["database"] = {
      {"name", db.Name},
      {"user", db.User},
      {"credentials",
       {{"user", db.UserGiven ? "--user" : "default"},
        {"password", db.Password ? json(PasswordFromName(*db.Password)) : json(nullptr)}}},
      {"server_version", Nullable(db.ServerVersion)},
      {"firebird_version", Nullable(db.FirebirdVersion)},
      {"file", Nullable(db.File)},
      {"site", Nullable(db.Site)},
      {"hosts", Nullable(db.Hosts)},
      {"implementation", implementation},
      {"ods", Nullable(OdsText(db))},
      {"page_size", Nullable(db.PageSize)},
      {"dialect", Nullable(db.Dialect)},
      {"created", Nullable(db.Created)},
      {"replica", Nullable(ReplicaModeText(db.Since40))},
  };
  // The whole object is null unless the info step passed. After a pass, single facts may still be
  // null inside it, such as `size` when the free pages were not answered.
  out["health"] = report.At(Step::Info).Status == StepStatus::Ok
                      ? DescribeHealthJson(report.Database.Health)
                      : json(nullptr);
  // Made an array at once, because a json value left without elements would be written as null
  // instead of []. The retries and the diagnosis start the same way.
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
  json retries = json::array();
  for (const RetryResult& retry : report.Retries) {
    retries.push_back({{"config", retry.Config},
                       {"passed", retry.Passed},
                       {"codes", retry.Codes},
                       {"ms", retry.Milliseconds}});
  }
  out["retries"] = retries;
  json diagnosis = json::array();
  for (const Finding& finding : report.Diagnosis) {
    json facts = json::object();
    for (const auto& [name, value] : finding.Facts) {
      facts[name] = value;
    }
    diagnosis.push_back({{"cause", finding.Cause},
                         {"text", finding.Text},
                         {"fix", Nullable(finding.Fix)},
                         {"facts", facts}});
  }
  out["diagnosis"] = diagnosis;
  out["diagnosis_ms"] = Nullable(report.DiagnosisMilliseconds);
  const ConnectionFacts connection = report.Connection.value_or(ConnectionFacts{});
  // Keeps a known false apart from null, so an unencrypted connection doesn't look like one whose
  // encryption is unknown.
  const auto flag = [](const std::optional<bool>& value) {
    return value ? json(*value) : json(nullptr);
  };
  out["connection"] = {
      {"route", report.Connection ? json(connection.Route) : json(nullptr)},
      {"host", Nullable(connection.Host)},
      {"port", connection.Port ? json(*connection.Port) : json(nullptr)},
      {"protocol", Nullable(connection.Protocol)},
      {"encrypted", flag(connection.Encrypted)},
      {"compressed", flag(connection.Compressed)},
      {"auth_method", Nullable(connection.AuthMethod)},
      {"charset", Nullable(connection.Charset)},
      {"wire_crypt_plugin", Nullable(connection.WireCryptPlugin)},
      {"statement_timeout_ms", Nullable(connection.StatementTimeoutMs)},
      {"idle_timeout_s", Nullable(connection.IdleTimeoutSeconds)},
  };
  const std::optional<ClientSettingsFacts>& settings = report.ClientSettings;
  // Taking a pointer to the member keeps the test for missing settings in one place: without
  // settings each of these members is null, and nothing is read through the empty optional.
  const auto text = [&](const std::string ClientSettingsFacts::*member) {
    return settings ? json((*settings).*member) : json(nullptr);
  };
  const auto bit = [&](bool ClientSettingsFacts::*member) {
    return settings ? json((*settings).*member) : json(nullptr);
  };
  // The optional members test `settings` first and then go through Nullable, so null stands for
  // either absence. The password's entry comes from the database facts and is filled in even where
  // the settings are missing.
  out["client_settings"] = {
      {"config_file", settings ? Nullable(settings->ConfigFile) : json(nullptr)},
      {"config_file_exists", bit(&ClientSettingsFacts::ConfigFileExists)},
      {"AuthClient", text(&ClientSettingsFacts::AuthClient)},
      {"WireCrypt", text(&ClientSettingsFacts::WireCrypt)},
      {"Providers", text(&ClientSettingsFacts::Providers)},
      {"WireCryptPlugin", text(&ClientSettingsFacts::WireCryptPlugin)},
      {"lock_folder",
       {{"path", text(&ClientSettingsFacts::LockFolder)},
        {"owner", settings ? Nullable(settings->LockFolderOwner) : json(nullptr)},
        {"mode", settings ? Nullable(settings->LockFolderMode) : json(nullptr)},
        {"writable", bit(&ClientSettingsFacts::LockFolderUsable)}}},
      {"credentials",
       {{"password", db.Password ? json(PasswordFromName(*db.Password)) : json(nullptr)},
        {"ISC_USER", bit(&ClientSettingsFacts::IscUserSet)},
        {"ISC_PASSWORD", bit(&ClientSettingsFacts::IscPasswordSet)}}},
  };
  return out;
}

}  // namespace

// The controls are escaped after the dump, since a backslash put into a string before it would
// itself be escaped. Replacing bad bytes also keeps the dumped text valid UTF-8, which
// EscapeJsonControls relies on; the library's strict default would throw instead.
std::string FormatJson(const Report& report) {
  using json = nlohmann::ordered_json;
  // Bytes that are not UTF-8 (a message in the system's code page) are replaced, not refused.
  return EscapeJsonControls(
             ReportObject(report).dump(2, ' ', false, json::error_handler_t::replace)) +
         "\n";
}

std::string FormatJsonLine(const Report& report, const std::string& target) {
  using json = nlohmann::ordered_json;
  json line;
  // Set before the update so that it comes first in the line. The report has no top-level member
  // called `target`, so the update can't overwrite it.
  line["target"] = target;
  line.update(ReportObject(report));
  // An indent of -1 writes no line breaks, and those inside strings are escaped, so the newline
  // added here is the only one and each report stays one line.
  return EscapeJsonControls(line.dump(-1, ' ', false, json::error_handler_t::replace)) + "\n";
}

}  // namespace check
