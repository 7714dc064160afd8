// The exit statuses that a report's steps give, and the status after a report that did not get
// through.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/program/CommandLine.h"
#include "check/program/ProgramEnd.h"
#include "check/report/TextAndJson.h"
#include "check/run/CheckRun.h"
#include "check/run/ClientFailure.h"
#include "check/run/DatabaseInfo.h"
#include "check/run/ExitStatus.h"
#include "check/run/LoadExplanation.h"
#include "check/run/Report.h"
#include "interface/ClientCodes.h"
#include "tests/check/run/EndedReport.h"

namespace {

using namespace check;

TEST(ExitStatusTable, HasOneStatusPerStepAndOneForTheTimeout) {
  Report passed = EndedAt(Step::Detach, StepStatus::Ok);
  EXPECT_EQ(ExitStatus(passed), 0);
  EXPECT_TRUE(passed.Ok());
  const std::vector<std::pair<Step, int>> failures = {{Step::Load, 2},        {Step::Resolve, 3},
                                                      {Step::Attach, 4},      {Step::Info, 5},
                                                      {Step::Transaction, 6}, {Step::Detach, 4}};
  for (const auto& [step, status] : failures) {
    EXPECT_EQ(ExitStatus(EndedAt(step, StepStatus::Failed)), status) << StepName(step);
    EXPECT_EQ(ExitStatus(EndedAt(step, StepStatus::Timeout)), 7) << StepName(step);
    for (const auto& [signal, signalStatus] : {std::pair{2, 130}, std::pair{15, 143}}) {
      Report interrupted = EndedAt(step, StepStatus::Interrupted);
      interrupted.Signal = signal;
      EXPECT_EQ(ExitStatus(interrupted), signalStatus) << StepName(step);
    }
  }
}

TEST(ExitStatusTable, AnUnwrittenReportGetsEightUnlessASignalEndedTheRun) {
  EXPECT_EQ(StatusAfterWrite(0, true), 0);
  for (const int status : {0, 1, 2, 4, 7}) {
    EXPECT_EQ(StatusAfterWrite(status, false), UnwrittenReportStatus) << status;
  }
  EXPECT_EQ(UnwrittenReportStatus, 8);
  EXPECT_EQ(StatusAfterWrite(130, false), 130);
  EXPECT_EQ(StatusAfterWrite(143, false), 143);
}

}  // namespace
