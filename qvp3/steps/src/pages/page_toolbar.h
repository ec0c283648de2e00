// The command buttons at the bottom of the conversion, export and clean-up
// pages: each shows its picture beside its text, so that it reads as a
// button, and reaches the page's onCommand with its command.
#pragma once

#include <QIcon>

#include "qvp3_project/neighbours.h"

class QAction;
class QToolBar;

namespace qvp3 {

enum class PageButtonImage { Run, Cancel, Play, Stop, Export, Delete, DeleteProjects, Record };

QIcon stpPageButtonImage(PageButtonImage image);
// The picture of a conversion page's button by the number its job or the
// page's preview shows it with (1 run, 2 and 3 play, 5 cancel, 7 stop).
PageButtonImage stpConversionButtonImage(int image);

// Makes a page's toolbar show its buttons with their pictures.
void stpStylePageToolbar(QToolBar& toolbar);
// A button whose command goes to the page's onCommand.
QAction* stpAddPageButton(QToolBar& toolbar, StepPage& page, int command, int stringId, PageButtonImage image);
// The button of a command on the page gets a new text and picture.
void stpShowPageButton(StepPage& page, int command, int stringId, PageButtonImage image);

}  // namespace qvp3
