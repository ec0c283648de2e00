/*
 * Gives the step pages their command buttons. Each button is a toolbar action whose picture comes
 * from the application style, except the record dot, which is drawn here. Its text comes from a
 * string id, and its command is stored as the action's control id. A trigger calls the page's
 * onCommand with that command. stpShowPageButton later finds the same action by that id's control
 * name and swaps its text and picture in place.
 */
#include "page_toolbar.h"

#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include "qvp3_steps/page_routines.h"
#include "qvp3_ui/controls.h"

namespace qvp3 {

namespace {

// Side in pixels of the drawn record dot and of each page toolbar's icon size, so the dot and the
// style's icons come out the same size.
constexpr int kImageSize = 24;

}  // namespace

QIcon stpPageButtonImage(PageButtonImage image) {
    QStyle* style = QApplication::style();
    // Every enumerator returns here; the empty icon at the end is reached only by a value outside
    // the enum.
    switch (image) {
    case PageButtonImage::Run: return style->standardIcon(QStyle::SP_ArrowRight);
    case PageButtonImage::Cancel: return style->standardIcon(QStyle::SP_BrowserStop);
    case PageButtonImage::Play: return style->standardIcon(QStyle::SP_MediaPlay);
    case PageButtonImage::Stop: return style->standardIcon(QStyle::SP_MediaStop);
    case PageButtonImage::Export: return style->standardIcon(QStyle::SP_DialogSaveButton);
    case PageButtonImage::Delete: return style->standardIcon(QStyle::SP_TrashIcon);
    case PageButtonImage::DeleteProjects: return style->standardIcon(QStyle::SP_DialogDiscardButton);
    case PageButtonImage::Record: {
        // The style has no record sign: a red dot, as on a recorder.
        QPixmap dot(kImageSize, kImageSize);
        // A new QPixmap's pixels are undefined, so without this fill the corners around the dot
        // would show garbage.
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xC8, 0x00, 0x00));
        // A 4-pixel margin on every side: with kImageSize 24 the dot is a 16 by 16 circle centred
        // in the pixmap.
        painter.drawEllipse(QRectF(4, 4, kImageSize - 8, kImageSize - 8));
        return QIcon(dot);
    }
    }
    return {};
}

// Codes 2 and 3 give Play, 5 Cancel, 7 Stop; any other value, 1 included, falls back to Run.
PageButtonImage stpConversionButtonImage(int image) {
    switch (image) {
    case 2:
    case 3: return PageButtonImage::Play;
    case 5: return PageButtonImage::Cancel;
    case 7: return PageButtonImage::Stop;
    default: return PageButtonImage::Run;
    }
}

void stpStylePageToolbar(QToolBar& toolbar) {
    toolbar.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar.setIconSize(QSize(kImageSize, kImageSize));
}

QAction* stpAddPageButton(QToolBar& toolbar, StepPage& page, int command, int stringId, PageButtonImage image) {
    QAction* action = toolbar.addAction(stpPageButtonImage(image), stpText(stringId));
    // stpShowPageButton finds the action again through qvp3ui::controlName of this same command.
    qvp3ui::setControlId(*action, command);
    // Framed at all times: a flat button would read as a label on the page.
    if (auto* button = qobject_cast<QToolButton*>(toolbar.widgetForAction(action))) button->setAutoRaise(false);
    // The lambda keeps a raw pointer, so the page must outlive the toolbar; the toolbar is the
    // connection's context, so the connection ends when the toolbar is destroyed.
    StepPage* p = &page;
    QObject::connect(action, &QAction::triggered, &toolbar, [p, command] {
        // An unset onCommand makes the click do nothing; the command goes with no control and code
        // 0.
        if (p->onCommand) p->onCommand(*p, command, nullptr, 0);
    });
    return action;
}

void stpShowPageButton(StepPage& page, int command, int stringId, PageButtonImage image) {
    // Without a window, or without an action of that command, nothing changes.
    QAction* action = page.window != nullptr ? page.window->findChild<QAction*>(qvp3ui::controlName(command)) : nullptr;
    if (action == nullptr) return;
    action->setText(stpText(stringId));
    action->setIcon(stpPageButtonImage(image));
}

}  // namespace qvp3
