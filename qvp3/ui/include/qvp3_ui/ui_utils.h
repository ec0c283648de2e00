// Small user-interface services the shell, the step pages and the dialogs
// share: the modeless wait window, the status lines of a page, the small
// image list, and combo box items with a picture and a number.
#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

class QComboBox;
class QProgressBar;
class QStandardItemModel;
class QWidget;

namespace qvp3ui {

// The wait window (one at a time): shown with a progress range; true when it
// was open already. The owner is the active window. It says "Please wait ..."
// (string 112) until it is given a text of what is waited for.
bool audShowWaitDialog(int range);
void audSetWaitDialogPosition(int position);
void audSetWaitDialogText(std::string_view text);
// Closes it (nothing when none is open).
void audCloseWaitDialog();


// Runs work, which touches no widget, on a thread of its own while the
// user-interface thread goes on painting and handling what is sent or
// posted to it (so work may ask the window through its message target); the
// user's input waits meanwhile, under the busy cursor, and is handled once
// work is done. An exception of work is thrown again here. Called off the
// user-interface thread or without an application, work runs at once.
void runWhileAnswering(const std::function<void()>& work);

// A line of language string id over window, in its font: at x 10, centred
// in its height, as wide as twice the text + 10 (a label named
// kCenteredMessageName); id 0 takes the line away.
void appShowCenteredMessage(int id, QWidget& window);
inline constexpr const char* kCenteredMessageName = "centeredMessage";

// The program's own icon, which the main window shows.
QIcon appProgramIcon();

// The style's icon standing for an image of the main window's small image
// list, which the file lists (MIDI, score, MusicXML, WAV, unknown), the
// catalogue dialogs (ensemble, instrument category, project), the profile's
// file list, the export page's targets, the settings' lists of instruments
// and outputs, the step tab and the step pages' lists of staves and voices
// (25 a stave or track, 27 a voice) draw from.
QIcon appSmallImage(int image);
// The step tab's image of a step waiting for work.
inline constexpr int kImageStepWaiting = 65;

// Combo box items with a picture and a number, as the extended combo boxes
// of the pages hold them.
void scComboExInsertItem(QComboBox& combo, int index, const QString& text, const QIcon& icon, qint64 data);
// The index of the first item whose number is value; -1 when none.
int audFindComboItemData(const QComboBox& combo, qint64 value);

}  // namespace qvp3ui
