// The refusal of a call given a negative length, which the client library cannot take.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace bridge {

// A length argument of a call, by the name its refusal gives it.
struct NamedLength {
  const char* Name;
  long Value;
};

// Why `call` is refused for a negative length among `lengths`: the first one names the call,
// the argument and its value; empty when none is negative.
std::string NegativeLengthRefusal(std::string_view call,
                                  std::initializer_list<NamedLength> lengths);

}  // namespace bridge
