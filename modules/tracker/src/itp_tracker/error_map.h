// The tracker error of each itp parser result (a tracker's refusal arrives as one).
#pragma once

#include "modules/tracker/src/itp/itp_parser.h"
#include "modules/tracker/tracker.h"

tracker_error_t tracker_error_from_parser_error(itp_parser_error_t error);
