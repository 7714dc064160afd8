// The application object of a window test program: made and initialised once before the first
// test and kept for the whole run, as the program keeps it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "vcl/Forms.h"

class ApplicationEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    application_ = std::make_unique<Vcl::TApplication>();
    Vcl::Application->Initialize();
  }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<Vcl::TApplication> application_;
};
