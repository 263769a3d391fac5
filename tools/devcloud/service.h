/*
 * Bundles what request handlers share; apart from the limits it holds references, so the objects
 * behind them must outlive it.
 */
#pragma once

#include "tools/devcloud/faults.h"
#include "tools/devcloud/library.h"
#include "tools/devcloud/sessions.h"
#include "tools/devcloud/transfer.h"
#include "tools/devcloud/zip_gate.h"

namespace devcloud {

// What every simulated service shares.
struct ServiceContext {
  const Library& library;
  Sessions& sessions;
  FaultBook& faults;
  Lifeline& lifeline;
  TransferLimits limits;
  ZipGate& zips;
};

}  // namespace devcloud
