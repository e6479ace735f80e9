// The built-in application's side of the host: the per-frame hook.
#pragma once

// Runs once per frame with the raw and clamped frame times of the previous frame, in
// microseconds; 0 ends the frame loop after this frame.
int mainwork_frame(double raw_us, double clamped_us);
// Microseconds to whole milliseconds, truncated and saturated to int (NaN: 0).
int mainwork_saturated_ms(double raw_us);
