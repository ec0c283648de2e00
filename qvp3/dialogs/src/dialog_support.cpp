/*
 * Helpers shared by the dialogs: string lookup, the standard OK/Cancel/Help row, text colours,
 * folder and file choosers, help dispatch, and tracking of the active dialog. Process-wide hooks
 * live in function-local statics, replaced through the set… functions. While a folder or file
 * responder is set, the matching chooser returns that responder's answer and opens no Qt dialog.
 * trackActivation installs a filter that records the dialog as the active window and reports every
 * change to the activation handler.
 */
#include "qvp3_dialogs/dialog_support.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QPushButton>
#include <QFileDialog>
#include <QPalette>
#include <QPointer>

#include "qvp3_project/string_ids.h"
#include "qvp3_ui/message_box.h"

namespace qvp3::dlg {

namespace {

// Each hook is built on its first call, so a setter that runs before the first use still finds a
// constructed object.
FolderResponder& folderResponder() {
    static FolderResponder responder;
    return responder;
}
FileResponder& fileResponder() {
    static FileResponder responder;
    return responder;
}
HelpHandler& helpHandler() {
    static HelpHandler handler;
    return handler;
}
// QPointer becomes null when its widget is destroyed, so a closed dialog never lingers as the
// active one.
QPointer<QWidget>& active() {
    static QPointer<QWidget> widget;
    return widget;
}

ActivationHandler& activationHandler() {
    static ActivationHandler handler;
    return handler;
}

void setActive(QWidget* widget) {
    active() = widget;
    if (activationHandler()) activationHandler()(widget);
}

// Keeps the active dialog known while it is the active window.
class ActivationFilter : public QObject {
public:
    using QObject::QObject;
    // Clears the record only when the window being deactivated is the recorded one, so a late
    // deactivation of an older dialog cannot erase a newer one. Returning false lets the dialog
    // handle the event as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && event->type() == QEvent::WindowActivate) setActive(widget);
        if (widget != nullptr && event->type() == QEvent::WindowDeactivate && active() == widget) setActive(nullptr);
        return false;
    }
};

}  // namespace

QString text(int id) { return QString::fromStdString(qvp3ui::uiString(id)); }

// Gives an empty string while no language module is loaded.
QString textFormat(int id, std::initializer_list<qvp3ui::FormatArg> args) {
    const qvp3ui::LanguageModule* language = qvp3ui::language();
    return language != nullptr ? QString::fromStdString(language->format(id, args)) : QString();
}

// OK has id 1 and is the default button, Cancel has id 2 and Help has id 9. accepted and rejected
// call the dialog's accept and reject, so overrides such as the validation in
// CategoriesDialog::accept run. The help topic is copied into a std::string because the
// string_view may not outlive the lambda.
QDialogButtonBox* makeButtonRow(QDialog& dialog, std::string_view helpTopic, const QString& okText, bool withCancel) {
    auto* buttons = new QDialogButtonBox(&dialog);
    auto* ok = makeControl<QPushButton>(&dialog, 1, okText);
    ok->setDefault(true);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    if (withCancel) buttons->addButton(makeControl<QPushButton>(&dialog, 2, text(kStrCancel)), QDialogButtonBox::RejectRole);
    auto* help = makeControl<QPushButton>(&dialog, 9, text(kStrHelp));
    buttons->addButton(help, QDialogButtonBox::HelpRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(help, &QPushButton::clicked, &dialog, [topic = std::string(helpTopic)] { showHelp(topic); });
    return buttons;
}

// Sets only the window-text colour unless a white background is asked for; auto-fill is needed or
// a label never paints its Window colour.
void setTextColour(QWidget& widget, int red, int green, int blue, bool whiteBackground) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, QColor(red, green, blue));
    if (whiteBackground) {
        palette.setColor(QPalette::Window, Qt::white);
        widget.setAutoFillBackground(true);
    }
    widget.setPalette(palette);
}

// getExistingDirectory returns a null string when the user cancels, which becomes nullopt here.
std::optional<std::filesystem::path> browseForFolder(QWidget* parent, const QString& title,
                                                     const std::filesystem::path& start) {
    if (folderResponder()) return folderResponder()(title);
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, QString::fromStdString(start.string()));
    if (chosen.isNull()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& filterText, const QString& title,
                                                const std::filesystem::path& start, const QString& pattern) {
    if (fileResponder()) return fileResponder()(title);
    // Builds a filter such as "Projects (*.c-1)" from the description and the pattern.
    const QString chosen = QFileDialog::getOpenFileName(parent, title, QString::fromStdString(start.string()),
                                                        filterText + " (" + pattern + ")");
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

// Without a handler, a press on Help does nothing.
void showHelp(std::string_view topic) {
    if (helpHandler()) helpHandler()(topic);
}

void setHelpHandler(HelpHandler handler) { helpHandler() = std::move(handler); }

void setFolderResponder(FolderResponder responder) { folderResponder() = std::move(responder); }
void setFileResponder(FileResponder responder) { fileResponder() = std::move(responder); }

void setActivationHandler(ActivationHandler handler) { activationHandler() = std::move(handler); }

// The filter is a child of the dialog, so Qt deletes it together with the dialog.
void trackActivation(QWidget& dialog) { dialog.installEventFilter(new ActivationFilter(&dialog)); }

}  // namespace qvp3::dlg
