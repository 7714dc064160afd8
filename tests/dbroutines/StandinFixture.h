// Test fixture for the database routines: the complete stand-in loaded through the program's
// own loader, its script and records cleared, and the connection state back at 0.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "clientlib/standin/StandinControl.h"
#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "sysutils/Exception.h"

class StandinTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ibprocs::LoadClientLibrary(); }

  void SetUp() override {
    standin_reset();
    dbroutines::DatabaseHandle = 0;
    dbroutines::TransactionHandle = 0;
    dbroutines::TransactionBlock = {};
  }

  static void ScriptMessages(std::initializer_list<std::string> messages) {
    for (const std::string& message : messages) {
      standin_script_message(message.data(), static_cast<int>(message.size()));
    }
  }

  // Attaches through the routine and stores the handle as the attach command does.
  static void Attach() {
    dbroutines::DatabaseHandle = dbroutines::AttachDatabase("/db/employee.gdb", "sysdba", "secret");
  }
};

// Runs `action`, which must raise the general Exception (not a load error), and returns its
// message; fails the test when nothing, or something else, is raised.
template <typename Action>
std::string RaisedGeneralMessage(Action action) {
  try {
    action();
  } catch (const ibprocs::EIBError& error) {
    ADD_FAILURE() << "raised a load error instead: " << error.Message();
    return error.Message();
  } catch (const Exception& error) {
    return error.Message();
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}
