// Refuses a call for the first negative length among its arguments.
#include "clientlib/bridge/rules/NegativeLengths.h"

namespace bridge {

std::string NegativeLengthRefusal(std::string_view call,
                                  std::initializer_list<NamedLength> lengths) {
  for (const NamedLength& length : lengths) {
    if (length.Value < 0) {
      return std::string(call) + " was given a negative " + length.Name + " (" +
             std::to_string(length.Value) + "), which the client library cannot take.";
    }
  }
  return {};
}

}  // namespace bridge
