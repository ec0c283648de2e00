// Where the program's dialogs appear: centred on their owner and inside the
// screen, whether a window manager places them or not (without one, a
// dialog placed off the screen stays there, out of reach).
#pragma once

class QWidget;

namespace qvp3ui {

// Centres a dialog that nothing has placed yet on its owner's window (the
// active window when it has none), then moves it, frame included, into the
// available area of the owner's screen; a dialog larger than that area
// keeps its top left corner, and so its title and first controls, on it.
void appPlaceDialog(QWidget& dialog);

// Places every dialog and tool window of the program as it is shown
// (appPlaceDialog), and keeps it inside the screen when its size changes
// later; installed once, on the application.
void appKeepDialogsOnScreen();

}  // namespace qvp3ui
