// The steps of a check, in the order they run, and what each one came to. Nothing here fails:
// the names are static texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace check {

// The steps, in the order they run.
enum class Step { Load, Resolve, Attach, Info, Transaction, Detach };
inline constexpr std::array<Step, 6> AllSteps = {Step::Load, Step::Resolve,     Step::Attach,
                                                 Step::Info, Step::Transaction, Step::Detach};

// Interrupted: a signal (SIGINT, SIGTERM) ended the run while this step ran or before it could.
enum class StepStatus { NotRun, Ok, Failed, Timeout, Interrupted };

// The step's name as reports and scripts see it: "load", "resolve", ...
const char* StepName(Step step);
// "ok", "failed", "timeout", "interrupted" or "not run".
const char* StepStatusName(StepStatus status);

struct StepResult {
  Step Name = Step::Load;
  StepStatus Status = StepStatus::NotRun;
  std::int64_t Milliseconds = 0;
  std::vector<std::string> Messages;
  std::vector<std::int64_t> Codes;
  std::optional<std::string> SqlState;
};

}  // namespace check
