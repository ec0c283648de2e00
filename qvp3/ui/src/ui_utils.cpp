/*
 * Provides small Qt window services. It shows a centered status line on a window. It runs work on
 * a worker thread while the UI thread keeps painting and handling sent messages. It manages a wait
 * dialog with a progress bar and a held text, supplies icons that are picked from the style or
 * drawn in code, and inserts and looks up combo-box items by 64-bit data. The wait dialog is a
 * single instance held in g_wait: audShowWaitDialog creates it, the position and text setters
 * reach it only while it exists, and audCloseWaitDialog closes and forgets it.
 */
#include "qvp3_ui/ui_utils.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

#include <exception>
#include <thread>

#include "platform/text.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"
#include "qvp3_ui/wait_dialog.h"

namespace qvp3ui {

namespace {

// A guarded pointer: it reads null once the dialog is deleted (WA_DeleteOnClose after close), so
// the aud functions never reach a freed dialog.
QPointer<WaitDialog> g_wait;

}  // namespace

void appShowCenteredMessage(int id, QWidget& window) {
    // There is at most one such label per window, found by object name among direct children only;
    // id 0 deletes it.
    auto* line = window.findChild<QLabel*>(kCenteredMessageName, Qt::FindDirectChildrenOnly);
    if (id == 0) {
        delete line;
        return;
    }
    if (line == nullptr) {
        line = new QLabel(&window);
        line->setObjectName(kCenteredMessageName);
        // Mouse events pass through the label to the window beneath it.
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    const QString text = QString::fromStdString(uiString(id));
    line->setFont(window.font());
    line->setText(text);
    const QFontMetrics metrics(window.font());
    const int width = metrics.horizontalAdvance(text) + 2;
    // The label starts 10 px from the left and is centered vertically. Its width is twice the
    // measured text plus 10: text 100 px wide gives width 102 and a label 214 px wide.
    line->setGeometry(10, (window.height() - metrics.height()) / 2, 2 * width + 10, metrics.height());
    line->show();
    line->raise();
}

void runWhileAnswering(const std::function<void()>& work) {
    // Off the UI thread there is no UI to keep responsive, so the work runs inline.
    if (!onUiThread()) {
        work();
        return;
    }
    QEventLoop loop;
    std::exception_ptr failure;
    // An exception from work is caught on the worker and rethrown here after join, because an
    // exception escaping a std::thread ends the program.
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // The quit is queued, so the running loop delivers it even when work finishes before exec
        // has started.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Painting, timers and what work sends go on; clicks and keys wait in the
    // queue, so nothing the user does meets half-done work. The loop ends
    // early only when the application quits: the join then waits.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    QApplication::restoreOverrideCursor();
    if (failure) std::rethrow_exception(failure);
}

WaitDialog::WaitDialog(QWidget* parent) : QDialog(parent) {
    setControlId(*this, kWaitDialogId);
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    setControlId(*icon, kWaitIconId);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    layout->addWidget(icon);
    auto* column = new QVBoxLayout;
    text_ = new QLabel(QString::fromStdString(uiString(qvp3::kStrCopyWait)), this);
    setControlId(*text_, kWaitTextId);
    text_->setMinimumWidth(300);
    // The label stays hidden until showKeptText shows it.
    text_->hide();
    column->addWidget(text_);
    progress_ = new QProgressBar(this);
    setControlId(*progress_, kWaitProgressId);
    column->addWidget(progress_);
    layout->addLayout(column);
    setModal(false);
}

void WaitDialog::keepText(std::string_view text) {
    // The text is kept cut to a limit of 255 by platform::firstCharacters.
    constexpr std::size_t kKeptCharacters = 255;
    keeping_ = true;
    kept_ = QString::fromStdString(platform::firstCharacters(text, kKeptCharacters));
    showKeptText();
}

void WaitDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Each time the dialog becomes active again, the kept text is put back on the label.
    if (keeping_ && event->type() == QEvent::ActivationChange && isActiveWindow()) showKeptText();
}

void WaitDialog::showKeptText() {
    // An empty kept text shows the kStrPleaseWait string instead.
    text_->setText(kept_.isEmpty() ? QString::fromStdString(uiString(qvp3::kStrPleaseWait)) : kept_);
    text_->show();
}

bool audShowWaitDialog(int range) {
    if (!widgetAllowedHere("wait window")) return false;
    // The result tells whether the dialog already existed (true) or this call created it (false).
    const bool existed = !g_wait.isNull();
    if (!existed) {
        // The parent is the active window, or none when no window is active.
        g_wait = new WaitDialog(QApplication::activeWindow());
        g_wait->setAttribute(Qt::WA_DeleteOnClose);
        g_wait->setWindowTitle(QString::fromStdString(programTitle()));
        // Not the copying text of the same window: what is waited for is told by the owner.
        g_wait->keepText({});
        g_wait->show();
    }
    // The range is set on every call, also for an existing dialog; processEvents lets the dialog
    // paint before the caller goes on.
    g_wait->progressBar()->setRange(0, range);
    QApplication::processEvents();
    return existed;
}

void audSetWaitDialogPosition(int position) {
    if (!widgetAllowedHere("wait window")) return;
    if (g_wait) g_wait->progressBar()->setValue(position);
}

void audSetWaitDialogText(std::string_view text) {
    if (!widgetAllowedHere("wait window")) return;
    if (g_wait) g_wait->keepText(text);
}

void audCloseWaitDialog() {
    if (!widgetAllowedHere("wait window")) return;
    if (g_wait) g_wait->close();
    // The pointer is cleared even though close may delete the dialog later, so the next show
    // builds a new dialog.
    g_wait = nullptr;
}

QIcon appSmallImage(int image) {
    QStyle* style = QApplication::style();
    // Numbers without a case, e.g. 1, get the plain file icon.
    switch (image) {
    case 3: return style->standardIcon(QStyle::SP_DirIcon);                  // ensemble category
    case 5: return style->standardIcon(QStyle::SP_MediaVolume);              // instrument category
    case 7: return style->standardIcon(QStyle::SP_DriveCDIcon);              // project
    case 11: return style->standardIcon(QStyle::SP_MediaVolume);             // MIDI file
    case 43: return style->standardIcon(QStyle::SP_MediaPlay);               // WAV file
    case 45: return style->standardIcon(QStyle::SP_DriveCDIcon);             // export target (CD, MP3 files)
    case 25: return style->standardIcon(QStyle::SP_FileDialogListView);      // a stave or track of a file
    case 27: return style->standardIcon(QStyle::SP_MediaVolume);             // a voice of a stave
    case 9:
    case 13:
    case 33: return style->standardIcon(QStyle::SP_FileDialogContentsView);  // scores
    case kImageStepWaiting: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    default: return style->standardIcon(QStyle::SP_FileIcon);
    }
}

QIcon appProgramIcon() {
    // Drawn here, like the program's other pictures, so nothing else ships:
    // an eighth note, pale on the deep blue of the step pages.
    QIcon icon;
    // Each size is drawn on a 64-unit grid that is scaled down: at 16 px the scale is 0.25, so the
    // 60-unit square becomes 15 px.
    for (const int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 64.0, size / 64.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(36, 78, 115));
        p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
        const QColor note(229, 251, 255);
        p.setBrush(note);
        p.save();
        p.translate(26, 46);
        p.rotate(-20);
        p.drawEllipse(QRectF(-10, -7, 20, 14));
        p.restore();
        p.drawRect(QRectF(33, 12, 5, 34));
        QPainterPath flag;
        flag.moveTo(38, 12);
        flag.cubicTo(40, 22, 52, 24, 48, 38);
        flag.cubicTo(48, 28, 42, 26, 38, 24);
        flag.closeSubpath();
        p.drawPath(flag);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void scComboExInsertItem(QComboBox& combo, int index, const QString& text, const QIcon& icon, qint64 data) {
    // A negative index appends the item. The data is stored as a qint64 variant, which
    // audFindComboItemData compares through toLongLong.
    combo.insertItem(index < 0 ? combo.count() : index, icon, text, QVariant::fromValue(data));
}

int audFindComboItemData(const QComboBox& combo, qint64 value) {
    // The scan returns the first match, or -1 when there is none, including for an empty combo.
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.itemData(i).toLongLong() == value) return i;
    }
    return -1;
}

}  // namespace qvp3ui
