// Test entry for programs whose suites each need their own process and library set-up: the
// first argument names the suite to run, and a run that selects no test fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SUITE\n", argv[0]);
    return 2;
  }
  // The suite's own tests, and those of parameterized suites of that name.
  const std::string suite = argv[1];
  GTEST_FLAG_SET(filter, suite + ".*:*/" + suite + ".*");
  const int result = RUN_ALL_TESTS();
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "no test in suite %s\n", argv[1]);
    return 1;
  }
  return result;
}
