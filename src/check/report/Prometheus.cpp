// Writing the exposition format: families, labels and their escapes.
#include "check/report/Prometheus.h"

#include <functional>

#include "check/report/HealthTable.h"
#include "check/report/LineRule.h"
#include "check/report/PrometheusSeries.h"
#include "check/report/Utf8.h"

namespace check::monitoring {

namespace {

constexpr const char* Replacement = "\xEF\xBF\xBD";

struct Family {
  SeriesDescription Series;
  // Appends the family's samples of one target.
  std::function<void(std::string& out, const TargetOutcome& outcome)> Samples;
  // Left out whole, HELP and TYPE too, when no target has a sample: a health family when no
  // target answered its items.
  bool OnlyWithSamples = false;
};

// `{a="x",b="y"}`; "" for no labels at all.
std::string Labels(const std::vector<std::pair<const char*, std::string>>& labels) {
  if (labels.empty()) {
    return "";
  }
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

std::string FormatPrometheus(const std::vector<TargetOutcome>& outcomes,
                             const PrometheusLabels& labels) {
  // The target's labels, then the sample's own: a probe of one target leaves `target` out, as
  // Prometheus adds it through relabelling.
  const auto labelled = [&labels](const TargetOutcome& outcome,
                                  std::initializer_list<std::pair<const char*, std::string>> own) {
    std::vector<std::pair<const char*, std::string>> all;
    if (labels.Target) {
      all.emplace_back("target", outcome.Target);
    }
    all.insert(all.end(), own.begin(), own.end());
    return Labels(all);
  };
  std::vector<Family> families = {
      {series::Up,
       [&](std::string& out, const TargetOutcome& outcome) {
         out += series::Up.Name + labelled(outcome, {}) + (outcome.Status == 0 ? " 1\n" : " 0\n");
       }},
      {series::CheckDuration,
       [&](std::string& out, const TargetOutcome& outcome) {
         if (outcome.TotalSeconds) {
           out += series::CheckDuration.Name + labelled(outcome, {}) + " " +
                  FormatNumber(*outcome.TotalSeconds) + "\n";
         }
       }},
      {series::StepDuration,
       [&](std::string& out, const TargetOutcome& outcome) {
         for (const StepTime& step : outcome.Steps) {
           if (step.Seconds) {
             out += series::StepDuration.Name + labelled(outcome, {{"step", step.Name}}) + " " +
                    FormatNumber(*step.Seconds) + "\n";
           }
         }
       }},
      {series::Info,
       [&](std::string& out, const TargetOutcome& outcome) {
         // Only where something is known: a target that failed before its attach has nothing.
         if (!outcome.ServerVersion && !outcome.Ods && !outcome.Route && !outcome.Encrypted) {
           return;
         }
         const std::string encrypted =
             outcome.Encrypted ? (*outcome.Encrypted ? "true" : "false") : "";
         out += series::Info.Name +
                labelled(outcome, {{"server_version", outcome.ServerVersion.value_or("")},
                                   {"ods", outcome.Ods.value_or("")},
                                   {"route", outcome.Route.value_or("")},
                                   {"encrypted", encrypted}}) +
                " 1\n";
       }},
      {series::CheckStatus,
       [&](std::string& out, const TargetOutcome& outcome) {
         // The cause's ID, never its sentence: a label's every new value is a new series.
         out += series::CheckStatus.Name +
                labelled(outcome, {{"cause", outcome.CauseKey.value_or("")},
                                   {"step", outcome.FailedStep.value_or("")}}) +
                " " + std::to_string(outcome.Status) + "\n";
       }},
  };
  for (const HealthRow& row : HealthTable()) {
    families.push_back({row.Series,
                        [&](std::string& out, const TargetOutcome& outcome) {
                          if (!outcome.Health) {
                            return;
                          }
                          if (const auto value = row.Value(*outcome.Health)) {
                            out += std::string(row.Series.Name) + labelled(outcome, {}) + " " +
                                   std::to_string(*value) + "\n";
                          }
                        },
                        true});
  }
  std::string out;
  for (const Family& family : families) {
    std::string samples;
    for (const TargetOutcome& outcome : outcomes) {
      family.Samples(samples, outcome);
    }
    if (samples.empty() && family.OnlyWithSamples) {
      continue;
    }
    out += std::string("# HELP ") + family.Series.Name + " " + family.Series.Help + "\n";
    out += std::string("# TYPE ") + family.Series.Name + " " + SeriesTypeName(family.Series.Type) +
           "\n";
    out += samples;
  }
  return out;
}

}  // namespace check::monitoring
