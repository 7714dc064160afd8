// The allowed targets and the probe's time budget.
#include "check/exporter/ProbeRequest.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "check/program/Pipeline.h"

namespace check::exporter {

// Decides which names a probe may ask for and how long it may take. ProbeTargets::Read drains its
// source once into a map keyed by label and gives up at the first refusal or repeated label; Find
// then looks only in that map. BudgetOf stands apart and turns the header's text and the
// configured timeout into the time to the answer and each step's timeout.
std::variant<ProbeTargets, std::string> ProbeTargets::Read(fleet::TargetSource& source) {
  ProbeTargets read;
  for (;;) {
    fleet::NextTarget next = source.Next();
    if (auto* refusal = std::get_if<fleet::TargetsError>(&next)) {
      return refusal->Message;
    }
    if (std::holds_alternative<fleet::TargetsEnd>(next)) {
      break;
    }
    fleet::Target target = std::get<fleet::Target>(std::move(next));
    std::string name = TargetLabel(target);
    // Copied now because `target` is moved from in the emplace, and the message may need its line
    // afterwards.
    const std::size_t line = target.Line;
    if (!read.targets_.emplace(std::move(name), std::move(target)).second) {
      return "the targets list gives the target of its line " + std::to_string(line) +
             " twice: each target is one series, so each may be listed once.";
    }
  }
  if (read.targets_.empty()) {
    return std::string(
        "the targets list holds no target: the exporter would have nothing to "
        "probe.");
  }
  return read;
}

const fleet::Target* ProbeTargets::Find(std::string_view name) const {
  const auto found = targets_.find(name);
  return found == targets_.end() ? nullptr : &found->second;
}

ProbeBudget BudgetOf(std::optional<std::string_view> scrapeTimeout, int timeoutSeconds) {
  using std::chrono::milliseconds;
  const milliseconds cap{static_cast<std::int64_t>(timeoutSeconds) * 1000};
  milliseconds answer = cap;
  if (scrapeTimeout) {
    double seconds = 0;
    const char* first = scrapeTimeout->data();
    const char* last = first + scrapeTimeout->size();
    const auto [end, error] = std::from_chars(first, last, seconds, std::chars_format::fixed);
    if (error == std::errc() && end == last && std::isfinite(seconds) && seconds > 0) {
      // Capped before it is converted: a header of 1e300 seconds is no overflow.
      const double wanted =
          std::min(seconds * 1000.0 - static_cast<double>(ScrapeTimeoutMargin.count()),
                   static_cast<double>(cap.count()));
      // A header of 10 under a cap of 30 s gives 9500 ms; 0.4 gives -100, raised to 0 here and to
      // 500 by the clamp.
      answer = milliseconds(static_cast<std::int64_t>(std::max(wanted, 0.0)));
    }
  }
  // The inner min keeps the lower bound from passing the upper one, which std::clamp requires.
  answer = std::clamp(answer, std::min(LeastProbeTime, cap), cap);
  ProbeBudget budget;
  budget.Answer = answer;
  // Whole seconds, rounded down: 9500 ms gives 9, and 500 ms gives 0, raised to 1.
  budget.StepTimeoutSeconds = std::max(1, static_cast<int>(answer.count() / 1000));
  return budget;
}

}  // namespace check::exporter
