// Small services of the main window that many parts call: the step-dependent
// menu items, step selection, the play-position texts and a few text helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QMenu;

namespace qvp3 {

class MainWindow;
class Project;

// Removes the toggle command (40073) and its separator from the playback
// menu; for PRC, TMP, TPP, MET, EIN and MDC puts them back at its end with
// the step's text (string 421, 422 or 46).
void appUpdateToggleMenuItem(MainWindow& window, int step);
// The same for the run command (40077) in the project menu: MDC only, string 47.
void appUpdateRunMenuItem(MainWindow& window, int step);

// Moves from step `from` to `to`: nothing when equal or beyond 0..17; moving
// forward stops before the first step that `available` refuses. The step it
// arrives at is handed to `select`. The step selected, or from.
int appSelectStep(int from, int to, const std::function<bool(int)>& available, const std::function<void(int)>& select);

// "%u:%02u:%03u" of minutes (modulo 60), seconds and milliseconds.
std::string appFormatPlayTime(std::int64_t ms);
// "%i : %i" of bar and beat.
std::string appFormatBarBeat(int bar, int beat);
// The next pause of a file on the disc: 0 .. 10 seconds, wrapping round.
int appNextPause(int pause, bool raise);
// Seconds of 44.1 kHz 16-bit stereo sound in a byte count.
double appBytesToSeconds(std::uint64_t bytes);
// Two integers of a text split at its first space: a part "0" gives 0, a
// part that does not read as a number other than 0 gives -1 (so does a
// missing second part).
void appParseIntPair(std::string_view text, int& first, int& second);

}  // namespace qvp3
