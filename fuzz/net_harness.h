#pragma once

// One harness for the whole run of a target that makes requests, built once
// the HTTP client's process-wide set-up has run.

#include "net/http.h"

namespace brindlo::fuzz {

template <class Harness>
Harness& net_harness() {
  static Harness* const made = [] {
    net::global_init();
    return new Harness();  // lives to the end of the run
  }();
  return *made;
}

}  // namespace brindlo::fuzz
