// Writing the exposition format: families, labels and their escapes.
#include "check/report/Prometheus.h"

#include <functional>
#include <memory>

#include "check/report/HealthTable.h"
#include "check/report/LineRule.h"
#include "check/report/PrometheusSeries.h"
#include "check/report/Utf8.h"

namespace check::monitoring {

namespace {

// Turns the outcomes of checked targets into Prometheus text, grouped by family although the
// targets arrive one after another. Families builds, once, a table that pairs a series with the
// function that writes its samples; PrometheusStream holds one ScratchText for each entry, at the
// same index. Add runs the functions on one outcome and appends what they wrote, and Finish,
// called after the last Add, writes the header lines and hands on the gathered samples.
// FormatPrometheus does the whole round into one string.
constexpr const char* Replacement = "\xEF\xBF\xBD";

struct Family {
  SeriesDescription Series;
  // Appends the family's samples of one target.
  std::function<void(std::string& out, const TargetOutcome& outcome,
                     const PrometheusLabels& labels)>
      Samples;
  // Left out whole, HELP and TYPE too, when no target has a sample: a health family when no
  // target answered its items.
  bool OnlyWithSamples = false;
};

// `{a="x",b="y"}`; "" for no labels at all.
std::string Labels(const std::vector<std::pair<const char*, std::string>>& labels) {
  // A sample without labels is written bare, as firebird_up 1, with no empty braces.
  if (labels.empty()) {
    return "";
  }
  std::string text = "{";
  for (const auto& [name, value] : labels) {
    // Longer than the opening brace means that a label is already there, so the comma goes only
    // between labels.
    if (text.size() > 1) {
      text += ',';
    }
    text += name;
    text += '=';
    // Cleaning must come first: a bell byte becomes \x07, and the escape then doubles its
    // backslash to \\x07. The other way round, the cleaning's own backslashes would reach the
    // output unescaped.
    text += EscapeLabelValue(CleanText(value, LabelValue));
  }
  return text + "}";
}

// The target's labels, then the sample's own: a probe of one target leaves `target` out, as
// Prometheus adds it through relabelling.
std::string Labelled(const PrometheusLabels& labels, const TargetOutcome& outcome,
                     std::initializer_list<std::pair<const char*, std::string>> own) {
  std::vector<std::pair<const char*, std::string>> all;
  if (labels.Target) {
    all.emplace_back("target", outcome.Target);
  }
  all.insert(all.end(), own.begin(), own.end());
  return Labels(all);
}

// The families in the order they are written: the fixed series, then the health table's.
const std::vector<Family>& Families() {
  // Built on the first call and not changed after it, so an index into this list keeps its meaning
  // between the stream's constructor, Add and Finish.
  static const std::vector<Family> all = [] {
    std::vector<Family> families = {
        {series::Up,
         [](std::string& out, const TargetOutcome& outcome, const PrometheusLabels& labels) {
           out += series::Up.Name + Labelled(labels, outcome, {}) +
                  (outcome.Status == 0 ? " 1\n" : " 0\n");
         }},
        {series::CheckDuration,
         [](std::string& out, const TargetOutcome& outcome, const PrometheusLabels& labels) {
           if (outcome.TotalSeconds) {
             out += series::CheckDuration.Name + Labelled(labels, outcome, {}) + " " +
                    FormatNumber(*outcome.TotalSeconds) + "\n";
           }
         }},
        {series::StepDuration,
         [](std::string& out, const TargetOutcome& outcome, const PrometheusLabels& labels) {
           for (const StepTime& step : outcome.Steps) {
             // A step without a time gives no sample; a 0 would read as a step that ran and took
             // no time.
             if (step.Seconds) {
               out += series::StepDuration.Name + Labelled(labels, outcome, {{"step", step.Name}}) +
                      " " + FormatNumber(*step.Seconds) + "\n";
             }
           }
         }},
        {series::Info,
         [](std::string& out, const TargetOutcome& outcome, const PrometheusLabels& labels) {
           // Only where something is known: a target that failed before its attach has nothing.
           if (!outcome.ServerVersion && !outcome.Ods && !outcome.Route && !outcome.Encrypted) {
             return;
           }
           // Three states: known and on, known and off, and not known, which gives the empty
           // label.
           const std::string encrypted =
               outcome.Encrypted ? (*outcome.Encrypted ? "true" : "false") : "";
           out += series::Info.Name +
                  Labelled(labels, outcome,
                           {{"server_version", outcome.ServerVersion.value_or("")},
                            {"ods", outcome.Ods.value_or("")},
                            {"route", outcome.Route.value_or("")},
                            {"encrypted", encrypted}}) +
                  " 1\n";
         }},
        {series::CheckStatus,
         [](std::string& out, const TargetOutcome& outcome, const PrometheusLabels& labels) {
           // The cause's ID, never its sentence: a label's every new value is a new series.
           out += series::CheckStatus.Name +
                  Labelled(labels, outcome,
                           {{"cause", outcome.CauseKey.value_or("")},
                            {"step", outcome.FailedStep.value_or("")}}) +
                  " " + std::to_string(outcome.Status) + "\n";
         }},
    };
    // Each function keeps a reference to its row, so the table's rows must live as long as this
    // static list.
    for (const HealthRow& row : HealthTable()) {
      families.push_back(
          {row.Series,
           [&row](std::string& out, const TargetOutcome& outcome, const PrometheusLabels& labels) {
             // Writing nothing here leaves the family's ScratchText empty, which is what lets
             // Finish drop the family.
             if (!outcome.Health) {
               return;
             }
             if (const auto value = row.Value(*outcome.Health)) {
               out += std::string(row.Series.Name) + Labelled(labels, outcome, {}) + " " +
                      std::to_string(*value) + "\n";
             }
           },
           true});
    }
    return families;
  }();
  return all;
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string text = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t length = Utf8CharacterLength(value, i);
    // No valid character starts here: one byte is replaced and the scan goes on at the next, so
    // two stray bytes give two replacement characters.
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
      // A character of several bytes is copied whole; the escaped ones above are one byte long, so
      // the same step over length fits both.
      text.append(value, i, length);
    }
    i += length;
  }
  return text + "\"";
}

std::string FormatPrometheus(const std::vector<TargetOutcome>& outcomes,
                             const PrometheusLabels& labels) {
  PrometheusStream stream(labels);
  for (const TargetOutcome& outcome : outcomes) {
    stream.Add(outcome);
  }
  std::string out;
  stream.Finish([&out](std::string_view text) { out += text; });
  return out;
}

PrometheusStream::PrometheusStream(PrometheusLabels labels) : labels_(labels) {
  // Add and Finish index both lists with one counter, so there must be as many texts as families.
  for (std::size_t i = 0; i < Families().size(); ++i) {
    families_.push_back(std::make_unique<ScratchText>());
  }
}

PrometheusStream::~PrometheusStream() = default;

void PrometheusStream::Add(const TargetOutcome& outcome) {
  const std::vector<Family>& families = Families();
  std::string samples;
  for (std::size_t i = 0; i < families.size(); ++i) {
    samples.clear();
    families[i].Samples(samples, outcome, labels_);
    families_[i]->Append(samples);
  }
}

void PrometheusStream::Finish(const std::function<void(std::string_view)>& write) {
  const std::vector<Family>& families = Families();
  for (std::size_t i = 0; i < families.size(); ++i) {
    const Family& family = families[i];
    // A fixed family without samples still gets its HELP and TYPE lines; only a health family
    // goes.
    if (families_[i]->Empty() && family.OnlyWithSamples) {
      continue;
    }
    write(std::string("# HELP ") + family.Series.Name + " " + family.Series.Help + "\n");
    write(std::string("# TYPE ") + family.Series.Name + " " + SeriesTypeName(family.Series.Type) +
          "\n");
    families_[i]->ReadBack(write);
  }
}

}  // namespace check::monitoring
