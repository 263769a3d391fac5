#pragma once

// The GoPro client against the simulated cloud over loopback HTTP: its parts on
// the fakes aimed at an in-process devcloud::Server, and readers for what the
// client leaves behind (page callbacks, archives).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_signal.h"
#include "gopro/gopro_plus.h"
#include "gopro/gopro_session.h"
#include "shell/page.h"
#include "shell/status_board.h"
#include "shell/timing.h"
#include "tests/support/closed_port.h"
#include "tests/support/cloud_options.h"
#include "tests/support/fakes.h"
#include "tests/support/megabytes.h"
#include "tests/support/zip_reader.h"
#include "tools/devcloud/server.h"

namespace brindlo::testing {

using namespace std::chrono_literals;

inline constexpr const char* kAccept = "application/vnd.gopro.jk.media+json; version=2.0.0";

// Short waits, so retries, stalls and clipboard reads stay brief.
Tuning short_tuning();

// A small library of sizeable items on short server timeouts.
devcloud::ServerOptions cloud_options();

// The client's surroundings on the fakes, talking to api_url, with a
// recording main window.
struct CloudApp {
  explicit CloudApp(const std::string& api_url, Tuning tuning = short_tuning());
  CloudApp(const CloudApp&) = delete;
  CloudApp& operator=(const CloudApp&) = delete;

  std::vector<std::string> scripts() const { return window->scripts(); }
  std::string attempt_status() const;
  // What a client built here reaches: this page, status board and cancel signal.
  GoProLinks links() {
    GoProLinks links = session.links();
    links.page = &page;
    links.status = &status_board;
    links.cancel = &cancel;
    return links;
  }

  FakeToolkit toolkit;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  Page page;
  StatusBoard status_board;
  CancelSignal cancel;
  net::HttpClient http;
  GoProSession session;
};

struct ProgressCall {
  double percent = -1;
  std::string current;
  std::string total;
  std::string speed;
};
// The updateProgressBar calls among the scripts, in order. A script of that
// name in another shape fails the test.
std::vector<ProgressCall> progress_calls(const std::vector<std::string>& scripts);

// The gp_access_token value of a cookie string.
std::string token_of(const std::string& cookie);

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual devcloud::ServerOptions options() const { return cloud_options(); }

  devcloud::Server& cloud() { return *cloud_; }
  // One per test, made on first use.
  CloudApp& app();

  // Newest items first, until the archive holds at least min_bytes of media.
  std::vector<std::string> ids_for(std::uint64_t min_bytes) const;
  std::vector<std::string> filenames(const std::vector<std::string>& ids) const;
  // The size of the archive devcloud serves for these ids.
  std::uint64_t archive_size(const std::vector<std::string>& ids) const;

 private:
  std::unique_ptr<devcloud::Server> cloud_;
  std::unique_ptr<CloudApp> app_;
};

}  // namespace brindlo::testing
