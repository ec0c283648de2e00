// A switch for scripts that drive the real program (the road test under
// xvfb): with QVP3_PLACES naming a file, the program keeps in that file where
// its named controls and the rows of its named lists are and what they show,
// so that a script clicks what the window shows wherever fonts and styles
// put it, and waits for what a control shows rather than for its pixels.
#pragma once

#include <QString>

class QWidget;

namespace qvp3 {

// The environment variable that names the report's file.
inline constexpr const char* kPlacesVariable = "QVP3_PLACES";

// The report of one shown window: one line per visible control that has an
// object name (a tool button by its action's name), and one per row of a
// named list or tree that lies in its view:
//   <window> <name> <x> <y> <width> <height> <marks> <text>
// window: the X window's id (what xdotool names it by); x, y, width,
// height: in that window's own pixels; marks: e enabled, f keyboard focus
// (of a row: the current row), s selected, c checked, "-" for none; text:
// what it shows, on one line. A row is named "<list>:<row>", a tree's child
// row "<tree>:<row>.<child>" and so on down; a row's check box, where it has
// one, "<row name>/check", with the row's marks and text.
QString appPlacesReport(QWidget& window);

// With QVP3_PLACES set: rewrites its file every 100 ms with the report of
// every shown window, while the application runs. Nothing without it.
void appStartPlacesReport();

// A switch for the benchmark that opens a project in the real program: with
// QVP3_STALLS naming a file, the window's thread ticks every 10 ms once the
// window is up and the start project begins to open, and the file keeps,
// whenever it grows, the longest time between two ticks ("loop_ms", at least
// the 10 ms of a tick; the opening's reading of its scores included), and
// when the ticks began counting ("start_ms": the start-up before the
// opening). Nothing without it. appStallReportOpeningStarts: just before the
// start project opens.
inline constexpr const char* kStallsVariable = "QVP3_STALLS";
void appStartStallReport();
void appStallReportOpeningStarts();

}  // namespace qvp3
