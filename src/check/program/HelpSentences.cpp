// The exit statuses' sentences of --help, from the table of exit statuses.
#include "check/program/HelpSentences.h"

#include <string>

#include "check/run/ExitStatus.h"

namespace check {

std::string ExitStatusSentence() {
  std::string sentence = "Exit status:";
  for (const ExitStatusRow& row : ExitStatuses) {
    sentence += (row.Status == ExitStatuses.front().Status ? " " : ", ") +
                std::to_string(row.Status) + " " + row.Meaning;
  }
  return sentence + ".";
}

std::string WorstStatusSentence() {
  std::string sentence =
      "With several targets the exit status is the worst of theirs, in this order:";
  for (const int status : WorstStatusFirst) {
    sentence += (status == WorstStatusFirst.front() ? " " : ", ") + std::to_string(status);
  }
  return sentence + ".";
}

}  // namespace check
