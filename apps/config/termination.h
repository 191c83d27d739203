// Ending the configuration application. A request to terminate is final: from then on no step
// starts and no step's completion or flow continuation runs, whatever the event loop still
// delivers (Qt's quit returns to its caller and lets the loop finish what it is doing).
#pragma once

#include <functional>

namespace irvos::config {

// Asks the application to end. Any thread; later requests change nothing.
void terminateApplication();

// Records that the run failed: however the application then ends, its exit status is not 0,
// so that launchers and scripts can tell. Any thread.
void recordFailure();

// recordFailure, then terminateApplication: every exit after a failure that leaves the
// application nothing to do.
void failApplication();

// The status the process ends with: 1 once a failure was recorded, else 0.
int exitStatus();

// True once termination was asked for.
bool terminationRequested();

// How a request reaches the event loop: by default a queued QCoreApplication::quit(). Tests
// install an action that leaves their event loop running.
void setQuitAction(std::function<void()> action);

// Forgets an earlier request and failure (tests that run several flows in one process).
void resetTerminationForTesting();

}  // namespace irvos::config
