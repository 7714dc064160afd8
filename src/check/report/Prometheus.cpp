// Writing the exposition format: families, labels and their escapes.
#include "check/report/Prometheus.h"

#include <functional>
#include <iterator>

#include "check/report/LineRule.h"
#include "check/report/Utf8.h"

namespace check::monitoring {

namespace {

constexpr const char* Replacement = "\xEF\xBF\xBD";

struct Family {
  const char* Name;
  const char* Help;
  // Appends the family's samples of one target.
  void (*Samples)(std::string& out, const TargetOutcome& outcome);
};

std::string Labels(std::initializer_list<std::pair<const char*, std::string>> labels) {
  std::string text = "{";
  for (const auto& [name, value] : labels) {
    if (text.size() > 1) {
      text += ',';
    }
    text += name;
    text += '=';
    text += EscapeLabelValue(CleanText(value, LabelValue));
  }
  return text + "}";
}

const Family Families[] = {
    {"ibapicheck_up", "Whether every step of the check of the target passed (1) or not (0).",
     [](std::string& out, const TargetOutcome& outcome) {
       out += "ibapicheck_up" + Labels({{"target", outcome.Target}}) +
              (outcome.Status == 0 ? " 1\n" : " 0\n");
     }},
    {"ibapicheck_duration_seconds", "How long the whole check of the target took.",
     [](std::string& out, const TargetOutcome& outcome) {
       if (outcome.TotalSeconds) {
         out += "ibapicheck_duration_seconds" + Labels({{"target", outcome.Target}}) + " " +
                FormatNumber(*outcome.TotalSeconds) + "\n";
       }
     }},
    {"ibapicheck_step_duration_seconds", "How long each step of the check that ran took.",
     [](std::string& out, const TargetOutcome& outcome) {
       for (const StepTime& step : outcome.Steps) {
         if (step.Seconds) {
           out += "ibapicheck_step_duration_seconds" +
                  Labels({{"target", outcome.Target}, {"step", step.Name}}) + " " +
                  FormatNumber(*step.Seconds) + "\n";
         }
       }
     }},
    {"ibapicheck_info",
     "What the server said about itself and how it was reached; empty where not known.",
     [](std::string& out, const TargetOutcome& outcome) {
       const std::string encrypted =
           outcome.Encrypted ? (*outcome.Encrypted ? "true" : "false") : "";
       out += "ibapicheck_info" +
              Labels({{"target", outcome.Target},
                      {"server_version", outcome.ServerVersion.value_or("")},
                      {"ods", outcome.Ods.value_or("")},
                      {"route", outcome.Route.value_or("")},
                      {"encrypted", encrypted}}) +
              " 1\n";
     }},
    {"ibapicheck_result",
     "The exit status of the check of the target (0 passed) and its first cause.",
     [](std::string& out, const TargetOutcome& outcome) {
       out += "ibapicheck_result" +
              Labels({{"target", outcome.Target},
                      {"status", std::to_string(outcome.Status)},
                      {"cause", outcome.Cause.value_or("")}}) +
              " 1\n";
     }},
};
static_assert(std::size(Families) == PrometheusStream::FamilyCount);

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string text = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t length = Utf8CharacterLength(value, i);
    if (length == 0) {
      text += Replacement;
      ++i;
      continue;
    }
    const char c = value[i];
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '"') {
      text += "\\\"";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text.append(value, i, length);
    }
    i += length;
  }
  return text + "\"";
}

std::string FormatPrometheus(const std::vector<TargetOutcome>& outcomes) {
  PrometheusStream stream;
  for (const TargetOutcome& outcome : outcomes) {
    stream.Add(outcome);
  }
  std::string out;
  stream.Finish([&out](std::string_view text) { out += text; });
  return out;
}

void PrometheusStream::Add(const TargetOutcome& outcome) {
  std::string samples;
  for (std::size_t i = 0; i < std::size(Families); ++i) {
    samples.clear();
    Families[i].Samples(samples, outcome);
    families_[i].Append(samples);
  }
}

void PrometheusStream::Finish(const std::function<void(std::string_view)>& write) {
  for (std::size_t i = 0; i < std::size(Families); ++i) {
    write(std::string("# HELP ") + Families[i].Name + " " + Families[i].Help + "\n");
    write(std::string("# TYPE ") + Families[i].Name + " gauge\n");
    families_[i].ReadBack(write);
  }
}

}  // namespace check::monitoring
