// What the program tests of ibapicheck share: the checker's JSON report held to its documented
// members and types, and the two ways a check reaches the engine.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace programtest {

// `text` as a JSON string shows it, without its quotes.
std::string AsInJson(const std::string& text);

// Fails, naming the member, where `report` lacks a member of the documented type.
void ExpectDocumentedTypes(const nlohmann::json& report);

// The two ways the check reaches the engine: the bridge gds32.dll beside it, found by its bare
// name, and Firebird's own library named on the command line.
struct Route {
  const char* name;
  std::vector<std::string> arguments;
};

// The test's name for `route`: "Bridge" or "Direct".
inline std::string RouteName(const testing::TestParamInfo<Route>& route) {
  return route.param.name;
}

}  // namespace programtest
