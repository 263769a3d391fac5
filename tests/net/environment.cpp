#include <gtest/gtest.h>

#include <csignal>

#include "net/http.h"

namespace {

// What the program does once in main, and a server writing to a client that
// has gone must not end the test process.
class NetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    brindlo::net::global_init();
    std::signal(SIGPIPE, SIG_IGN);
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NetEnvironment);

}  // namespace
