// The checker's JSON report held to its documented members and types.
#include "tests/check/program/ProgramReport.h"

#include "check/run/Report.h"

namespace programtest {

using nlohmann::json;

// `text` as a JSON string shows it, without its quotes.
std::string AsInJson(const std::string& text) {
  // dump() puts quotes round the text and escapes what JSON must escape: a line end becomes a
  // backslash and an n, a quote gains a backslash. With its default settings it throws on text
  // that is not valid UTF-8.
  const std::string quoted = json(text).dump();
  // The quotes are the first and the last character, so the length drops by two. An empty text
  // dumps as two quotes, and substr(1, 0) gives an empty string again.
  return quoted.substr(1, quoted.size() - 2);
}

// Holds the member set exact from two sides: a size check on an object catches an extra member,
// and the named checks catch a missing or mistyped one. A new member in the report therefore needs
// both a higher count and a line of its own here. The ten at the top are ok, library, database,
// health, steps, retries, diagnosis, diagnosis_ms, connection and client_settings.
void ExpectDocumentedTypes(const json& report) {
  const auto text = [](const json& v) { return v.is_string(); };
  const auto textOrNull = [](const json& v) { return v.is_string() || v.is_null(); };
  // Signed and unsigned integers pass, but a floating-point value does not, so 2.0 fails where 2
  // is right.
  const auto number = [](const json& v) { return v.is_number_integer(); };
  const auto numberOrNull = [](const json& v) { return v.is_number_integer() || v.is_null(); };
  // An empty array passes, since the loop finds no item to object to.
  const auto texts = [](const json& v) {
    if (!v.is_array()) {
      return false;
    }
    for (const json& item : v) {
      if (!item.is_string()) {
        return false;
      }
    }
    return true;
  };
  const auto textsOrNull = [&](const json& v) { return v.is_null() || texts(v); };
  // The ASSERT returns from this lambda alone, so the checks after the call still run and one
  // report can show several wrong members. It has to come before the lookup, because operator[] on
  // a const object requires that the key exists.
  const auto expect = [](const json& parent, const char* name, auto is) {
    ASSERT_TRUE(parent.contains(name)) << "no member " << name << " in " << parent.dump();
    EXPECT_TRUE(is(parent[name])) << name << " is " << parent[name].dump();
  };
  EXPECT_EQ(report.size(), 10u) << report.dump();
  expect(report, "ok", [](const json& v) { return v.is_boolean(); });
  const json& library = report["library"];
  EXPECT_EQ(library.size(), 11u) << library.dump();
  expect(library, "name", text);
  expect(library, "path", textOrNull);
  expect(library, "error", textOrNull);
  expect(library, "explanation", textOrNull);
  expect(library, "verdict", textOrNull);
  expect(library, "searched", texts);
  expect(library, "others", texts);
  // The entry points and the optional calls are known once the library loaded, and null
  // (with the same members) when it did not.
  const bool loaded = report["steps"][0]["status"] == "ok";
  // Wraps a type check so that it applies after a successful load, and demands null otherwise.
  // Both closures capture by value: the inner one is returned and outlives the parameter it was
  // built from.
  const auto nullUnlessLoaded = [loaded](auto is) {
    return [loaded, is](const json& v) { return loaded ? is(v) : v.is_null(); };
  };
  expect(library, "entry_points", [](const json& v) { return v.is_object() && v.size() == 2; });
  expect(library["entry_points"], "found", nullUnlessLoaded(number));
  expect(library["entry_points"], "missing", nullUnlessLoaded(texts));
  // The count is tied to check::OptionalCallNames, so a call added to that list is expected here
  // without an edit. The names themselves are not compared, just their number and the type of each
  // value.
  expect(library, "optional", [&](const json& v) {
    bool all = v.is_object() && v.size() == check::OptionalCallNames.size();
    for (const auto& [name, present] : v.items()) {
      all = all && (loaded ? present.is_boolean() : present.is_null());
    }
    return all;
  });
  expect(library, "client_version", [](const json& v) {
    return v.is_null() || (v.is_string() && !v.get<std::string>().empty());
  });
  expect(library, "behind", textOrNull);
  const json& database = report["database"];
  EXPECT_EQ(database.size(), 14u) << database.dump();
  expect(database, "name", text);
  expect(database, "user", text);
  // The object test stands first because the && chain stops there: a string lookup on a const
  // value that is no object would throw instead of failing the check.
  expect(database, "credentials", [](const json& v) {
    return v.is_object() && v.size() == 2 && (v["user"] == "--user" || v["user"] == "default") &&
           (v["password"].is_null() || v["password"] == "DatabasePassword" ||
            v["password"] == "prompt" || v["password"] == "ISC_PASSWORD" ||
            v["password"] == "none");
  });
  expect(database, "server_version", textsOrNull);
  expect(database, "firebird_version", textsOrNull);
  expect(database, "file", textOrNull);
  expect(database, "site", textOrNull);
  expect(database, "hosts", textsOrNull);
  expect(database, "implementation", [](const json& v) { return v.is_null() || v.is_array(); });
  expect(database, "ods", textOrNull);
  expect(database, "page_size", numberOrNull);
  expect(database, "dialect", numberOrNull);
  expect(database, "created", textOrNull);
  expect(database, "replica", [](const json& v) {
    return v.is_null() || v == "none" || v == "read-only" || v == "read-write";
  });
  // The health: null before the info step passed; then every fact, a number (a flag true or
  // false, a state its name) or null where the engine did not answer.
  expect(report, "health", [](const json& v) { return v.is_null() || v.is_object(); });
  // Health may be null, as in a run that failed early, and then there are no members to hold to a
  // type.
  if (report["health"].is_object()) {
    const json& health = report["health"];
    const char* const counts[] = {"oldest_interesting",
                                  "oldest_active",
                                  "oldest_snapshot",
                                  "next_transaction",
                                  "oat_gap",
                                  "sweep_gap",
                                  "next_gap",
                                  "size",
                                  "pages_used",
                                  "pages_free",
                                  "page_size",
                                  "sweep_interval",
                                  "page_buffers",
                                  "header_page_buffers",
                                  "memory",
                                  "memory_peak",
                                  "page_reads",
                                  "page_writes",
                                  "page_fetches",
                                  "page_marks",
                                  "server_class",
                                  "attachments"};
    const char* const flags[] = {"forced_writes", "read_only", "encrypted",
                                 "encryption_in_progress"};
    // 22 counts, 4 flags and the two states shutdown and backup make 28 members. Adding a name to
    // either array moves the expected size with it, but a further state needs the 2 changed.
    EXPECT_EQ(health.size(), std::size(counts) + std::size(flags) + 2) << health.dump();
    // The states: a name, or null where neither the header page nor MON$DATABASE gave it.
    expect(health, "shutdown", [](const json& v) {
      return v.is_null() || v == "online" || v == "multi" || v == "single" || v == "full";
    });
    expect(health, "backup", [](const json& v) {
      return v.is_null() || v == "normal" || v == "stalled" || v == "merge";
    });
    for (const char* name : counts) {
      expect(health, name, numberOrNull);
    }
    for (const char* name : flags) {
      expect(health, name, [](const json& v) { return v.is_boolean() || v.is_null(); });
    }
  }
  const json& steps = report["steps"];
  // These two assertions leave the whole function, unlike those inside expect: the loop below
  // indexes 0 to 5 and must not run on a shorter array.
  ASSERT_TRUE(steps.is_array());
  ASSERT_EQ(steps.size(), 6u);
  // The position is part of the format: a reader may take steps[0] as the load and steps[2] as the
  // attach.
  const char* names[] = {"load", "resolve", "attach", "info", "transaction", "detach"};
  for (std::size_t i = 0; i < 6; ++i) {
    const json& step = steps[i];
    EXPECT_EQ(step.size(), 6u) << step.dump();
    EXPECT_EQ(step["name"], names[i]);
    expect(step, "status", [](const json& v) {
      return v == "ok" || v == "failed" || v == "timeout" || v == "interrupted" || v == "not run";
    });
    expect(step, "ms", number);
    expect(step, "messages", texts);
    expect(step, "codes", [](const json& v) {
      bool all = v.is_array();
      for (const json& code : v) {
        all = all && code.is_number_integer();
      }
      return all;
    });
    expect(step, "sqlstate", textOrNull);
  }
  const auto flagOrNull = [](const json& v) { return v.is_boolean() || v.is_null(); };
  // An empty list passes. Once one retry is wrong, all stays false and the && skips the lookups in
  // the later ones.
  expect(report, "retries", [&](const json& v) {
    bool all = v.is_array();
    for (const json& retry : v) {
      all = all && retry.size() == 4 && retry["config"].is_string() &&
            retry["passed"].is_boolean() && retry["codes"].is_array() && number(retry["ms"]);
    }
    return all;
  });
  expect(report, "diagnosis", [&](const json& v) {
    bool all = v.is_array();
    for (const json& cause : v) {
      all = all && cause.size() == 4 && cause["cause"].is_string() && cause["text"].is_string() &&
            textOrNull(cause["fix"]) && cause["facts"].is_object();
    }
    return all;
  });
  expect(report, "diagnosis_ms", numberOrNull);
  const json& connection = report["connection"];
  EXPECT_EQ(connection.size(), 11u) << connection.dump();
  expect(connection, "route",
         [](const json& v) { return v.is_null() || v == "embedded" || v == "remote"; });
  expect(connection, "host", textOrNull);
  expect(connection, "port", numberOrNull);
  expect(connection, "protocol", textOrNull);
  expect(connection, "encrypted", flagOrNull);
  expect(connection, "compressed", flagOrNull);
  expect(connection, "auth_method", textOrNull);
  expect(connection, "charset", textOrNull);
  expect(connection, "wire_crypt_plugin", textOrNull);
  expect(connection, "statement_timeout_ms", numberOrNull);
  expect(connection, "idle_timeout_s", numberOrNull);
  // Five texts, config_file_exists, lock_folder and credentials make the eight.
  const json& settings = report["client_settings"];
  EXPECT_EQ(settings.size(), 8u) << settings.dump();
  for (const char* name :
       {"config_file", "AuthClient", "WireCrypt", "Providers", "WireCryptPlugin"}) {
    expect(settings, name, textOrNull);
  }
  expect(settings, "config_file_exists", flagOrNull);
  expect(settings, "lock_folder", [&](const json& v) {
    return v.is_object() && v.size() == 4 && textOrNull(v["path"]) && textOrNull(v["owner"]) &&
           textOrNull(v["mode"]) && flagOrNull(v["writable"]);
  });
  // The two ISC_ members must be flags or null, so a report that put a variable's text there would
  // fail this check.
  expect(settings, "credentials", [&](const json& v) {
    return v.is_object() && v.size() == 3 && textOrNull(v["password"]) &&
           flagOrNull(v["ISC_USER"]) && flagOrNull(v["ISC_PASSWORD"]);
  });
}

}  // namespace programtest
