// Sleeping and tones.
//
// dos_sleep waits the given milliseconds (0 gives up the processor once, as a
// zero sleep does on the system the server was written for). Tones have no
// device here: dos_beep returns at once and writes nothing.
#pragma once

void dos_sleep(unsigned milliseconds);
void dos_beep(unsigned frequency_hz, unsigned duration_ms);
