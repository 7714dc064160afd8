// Prints the cause catalogue as a table for README.md (markdown) or the manual page (man), so
// that both are made from the one table in the code.
#include <cstring>
#include <iostream>
#include <string>

#include "check/diagnosis/Causes.h"

namespace {

// `text` with the characters that roff takes as its own escaped.
std::string ForRoff(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c == '\\' ? std::string("\\e") : c == '-' ? std::string("\\-") : std::string(1, c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string format = argc == 2 ? argv[1] : "";
  if (format != "markdown" && format != "man") {
    std::cerr << "usage: " << argv[0] << " markdown|man\n";
    return 1;
  }
  const auto causes = check::diagnosis::CauseCatalogue();
  if (format == "markdown") {
    std::cout << "| ID | meaning |\n|---|---|\n";
    for (const auto& cause : causes) {
      std::cout << "| `" << cause.Key << "` | " << cause.Meaning << " |\n";
    }
    return 0;
  }
  for (const auto& cause : causes) {
    std::cout << ".TP\n.B " << ForRoff(cause.Key) << "\n" << ForRoff(cause.Meaning) << ".\n";
  }
  return 0;
}
