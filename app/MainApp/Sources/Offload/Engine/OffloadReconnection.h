#pragma once

#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/Engine/OffloadPlayback.h"

#include <qcoro/qcorotask.h>

#include <expected>

// Finds, for every file recorded as moved, a verified copy at the given destination, and
// records it there: a destination added again gets a new id while recordings name the old one.
namespace OffloadReconnection {

using Report = DestinationScanReport;

// Main thread. Fails with the cancellation when `cancel` trips or the destination leaves the
// store meanwhile, or with a database error; every other failure stays in the counts.
// Posts meetingsDidChange after every completed scan.
QCoro::Task<std::expected<Report, DestinationError>> scan(DestinationPtr destination, OffloadPlayback playback,
                                                          CancellationToken cancel);

}  // namespace OffloadReconnection
