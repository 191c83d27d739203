// The search thread: from the library's start to its stop, it polls the file browser, the local
// browser and the zero-configuration browser (100 ms each), waits 500 ms, and again; every address
// found goes to the tracker cache.
#pragma once

void eyetrackerbrowser_initialize();
void eyetrackerbrowser_terminate();

// The browsers' found callback: the tracker cache's object for the address.
void found_eyetracker(const char* address, const char* found_by);
