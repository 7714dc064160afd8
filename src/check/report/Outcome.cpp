// Numbers for monitoring systems, through std::to_chars, which no locale touches.
#include "check/report/Outcome.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace check::monitoring {

std::string FormatNumber(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  char text[64];
  // Plain decimals unless the shortest scientific form is much shorter: monitoring parsers of
  // performance data read [-0-9.] only.
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (error != std::errc()) {
    end = std::to_chars(text, text + sizeof text, value).ptr;
  }
  return std::string(text, end);
}

std::string FormatFixed(double value, int decimals) {
  char text[64];
  auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) {
    return FormatNumber(value);
  }
  return std::string(text, end);
}

}  // namespace check::monitoring
