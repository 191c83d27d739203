// The main queue's run loop. Main-queue work runs only on the process's main thread (the
// thread that entered main()), and only while that thread runs one of these calls. A
// program without a Qt event loop ends start-up with run_main_loop(); a Qt program installs
// a notifier that asks its event loop to call drain_main_queue() (see docs/dispatch.md).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace irvos::dispatch {

// True on the process's main thread.
bool is_main_thread();

// Runs main-queue work in submission order until stop_main_loop(). Main thread only
// (std::logic_error elsewhere). May be nested inside main-queue work.
void run_main_loop();

// Runs main-queue work until `done()` is true (checked before waiting, after each item, and
// every 10 ms while idle, so it may depend on other threads) or the deadline passes, or until
// stop_main_loop(). Answers done() at the end. For tests and for waits that must keep the
// main queue moving. Main thread only.
bool run_main_loop_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

// Runs main-queue work until the deadline passes or stop_main_loop(). Main thread only.
void run_main_loop_until(std::chrono::steady_clock::time_point deadline);

// Makes the innermost running loop return after the item it runs. From any thread. A stop
// that arrives while no loop runs is kept and ends the next loop at once, so a stop sent
// from another thread just before the loop starts is not lost.
void stop_main_loop();

// Installs the function called (on the submitting thread) when work arrives on a main queue
// that has had no notification since it was last drained; an empty function removes it.
// When work is already waiting at installation, the notifier is called at once. The notifier
// must not block and must not run main-queue work itself: it asks the main thread to call
// drain_main_queue() (in Qt: a queued call on the application object).
void set_main_queue_notifier(std::function<void()> notifier);

// Runs the main-queue work that is waiting at the call (not work that those items add,
// which brings a new notification) and answers how many items ran. Main thread only.
std::size_t drain_main_queue();

}  // namespace irvos::dispatch
