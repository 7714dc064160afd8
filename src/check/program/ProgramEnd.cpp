// Ending the check's program once, with its report written in full or the reason it was not.
#include "check/program/ProgramEnd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "check/report/TextAndJson.h"
#include "check/run/AttachmentLedger.h"
#include "check/run/TimeoutPolicy.h"

namespace check {

void ProgramEnd::SetForm(bool json, bool live) {
  const std::lock_guard<std::mutex> lock(mutex_);
  json_ = json;
  live_ = live;
}

bool ProgramEnd::Write(const std::string& text) {
  std::string reason;
  if (start_.OutputClosed) {
    reason = "it was closed when ibapicheck started";
  } else {
    errno = 0;
    const std::size_t count = std::fwrite(text.data(), 1, text.size(), stdout);
    const bool flushed = std::fflush(stdout) == 0;
    // An error of an earlier write (a live line) stays marked on the stream.
    if (count == text.size() && flushed && std::ferror(stdout) == 0) {
      return true;
    }
    reason = errno != 0 ? std::strerror(errno) : "a write failed";
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!complained_ && !start_.ErrorClosed) {
    std::fprintf(stderr, "ibapicheck: could not write in full to the standard output: %s.\n",
                 reason.c_str());
    std::fflush(stderr);
  }
  complained_ = true;
  return false;
}

int ProgramEnd::Finish(const Report& report) {
  bool live = false;
  bool json = false;
  std::string errorLine;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (claimed_) {
      // Another thread writes the report and ends the program.
      changed_.wait(lock, [] { return false; });
    }
    claimed_ = true;
    live = live_;
    json = json_;
    errorLine = errorLine_;
  }
  changed_.notify_all();
  // Appended rather than concatenated: GCC 12 at -O3 misreads `"" + std::string` (-Wrestrict).
  std::string text = live ? "\n" : "";
  text += FormatReport(report, json);
  const bool written = Write(text);
  if (!errorLine.empty() && !start_.ErrorClosed) {
    std::fputs(errorLine.c_str(), stderr);
    std::fflush(stderr);
  }
  const int status = StatusAfterWrite(ExitStatus(report), written);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finishedStatus_ = status;
  }
  return status;
}

void ProgramEnd::Leave(const Report& report, std::optional<Step> running,
                       const std::string& errorLine, int status,
                       std::chrono::milliseconds forFinish) {
  // The last resort, should a write below block or the program's own end take too long.
  std::thread([this, status, limit = forFinish + ExitGrace] {
    std::this_thread::sleep_for(limit);
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    std::_Exit(lock.owns_lock() && finishedStatus_ ? *finishedStatus_ : status);
  }).detach();
  bool live = false;
  bool json = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!claimed_) {
      errorLine_ = errorLine;  // for Finish, should the run come back in time
    }
    changed_.wait_for(lock, forFinish, [this] { return claimed_; });
    if (claimed_) {
      // Finish writes the report (or another thread does): the program ends on its own.
      changed_.wait_for(lock, ExitGrace, [] { return false; });
      std::_Exit(finishedStatus_ ? *finishedStatus_ : status);
    }
    claimed_ = true;
    live = live_;
    json = json_;
  }
  std::string output;
  if (live) {
    output += running ? EndOfLiveLine(report.At(*running)) + "\n" : "\n";
  }
  const bool written = Write(output + FormatReport(report, json));
  if (!start_.ErrorClosed) {
    std::fputs(errorLine.c_str(), stderr);
    std::fflush(stderr);
  }
  std::_Exit(StatusAfterWrite(status, written));
}

int StatusAfterWrite(int status, bool written) {
  return written || status >= SignalStatusBase ? status : UnwrittenReportStatus;
}

void EndRunWhereSafe(int status) {
  if (!MayEndWithoutLibraryExit(CountAttachments())) {
    return;
  }
  // Nothing buffered may be lost: a stream that does not flush keeps the normal exit.
  if (std::fflush(stdout) != 0 || std::fflush(stderr) != 0) {
    return;
  }
  EndWithoutExitHandlers(status);
}

void EndInterruptedProgram(ProgramEnd& end, const InterruptedRun& interrupted, int signal,
                           const std::string& signalName) {
  std::string where;
  if (interrupted.Running) {
    where = std::string(" during the ") + StepName(*interrupted.Running) + " step";
  } else {
    for (const StepResult& step : interrupted.State.Steps) {
      if (step.Status == StepStatus::Interrupted) {
        where = std::string(" before the ") + StepName(step.Name) + " step";
        break;
      }
    }
  }
  const int status =
      interrupted.State.Signal != 0 ? ExitStatus(interrupted.State) : SignalStatusBase + signal;
  end.Leave(interrupted.State, interrupted.Running,
            "ibapicheck: interrupted by " + signalName + where + "; ending.\n", status,
            InterruptWaitForRun);
}

void EndOverrunningProgram(ProgramEnd& end, const Report& report, Step step) {
  end.Leave(report, step, OverrunEndingLine(step, report.TimeoutSeconds), TimeoutStatus,
            std::chrono::milliseconds(0));
}

}  // namespace check
