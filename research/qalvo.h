/* The research SDK's internal layer, exported beside the irvos_research_ interface: starting and
 * stopping the library, the log receiver, tracker handles by address, a tracker's properties and
 * capabilities, and stream errors that the program reports itself.
 *
 * Every function that needs the library started answers QALVO_STATUS_NOT_INITIALIZED (16)
 * before the start and after qalvo_terminate; the logging, property and capability functions
 * work without it. A tracker handle that the running library did not make answers
 * QALVO_STATUS_INVALID_PARAMETER (10). */
#ifndef IRVOS_RESEARCH_QALVO_H
#define IRVOS_RESEARCH_QALVO_H

#include <stdint.h>

#include "research/irvos_research.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the library (done at load): 17 when it runs already; otherwise the converted result of
 * making the client runtime's API context (the library runs even when that failed). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_initialize(void);
/* Stops the search, destroys every tracker object, delivers the queued log lines, stream errors
 * and notifications, and ends every thread of the library; 16 when it was not started. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_terminate(void);

/* Installs the single log receiver: 10 for null, 11 while another one is installed. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_logging_subscribe(IrvosResearchLogCallback receiver);
/* Removes the log receiver; always 0. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_logging_unsubscribe(void);

/* The client runtime's system clock in microseconds. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_system_time_stamp(int64_t* time_stamp_us);

/* The tracker at `address`, connected now: waits for a connection attempt and answers its
 * status; on any status but 0 the handle is null. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_eyetracker(const char* address, IrvosResearchEyeTracker* eyetracker);

/* Property `property` (IrvosResearchProperty) into `value` (IRVOS_RESEARCH_PROPERTY_SIZE bytes,
 * at most 127 characters and a terminator); 10 for an unknown property. */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_property(IrvosResearchEyeTracker eyetracker, int32_t property,
                                                             char value[IRVOS_RESEARCH_PROPERTY_SIZE]);
/* The capability bits read at the tracker's last connection (0 before the first). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_get_capabilities(IrvosResearchEyeTracker eyetracker,
                                                                 IrvosResearchCapabilities* capabilities);

/* Hands `message` to the tracker's stream-error subscribers as a user error (type 5, source 0). */
IRVOS_RESEARCH_EXPORT IrvosResearchStatus qalvo_report_stream_error(IrvosResearchEyeTracker eyetracker,
                                                                    const char* message);

#ifdef __cplusplus
}
#endif

#endif
