// Milliseconds and microseconds on CLOCK_MONOTONIC, for the research layer's periods, deadlines
// and its start time (a change of the system time neither stretches nor cuts them), and sleeps.
#pragma once

#include <cstdint>

int64_t get_time_ms();
int64_t get_time_us();
void sleep_ms(int64_t milliseconds);
