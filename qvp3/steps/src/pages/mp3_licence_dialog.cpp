// The MP3 encoder's licence dialog.
#include "mp3_licence_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>
#include <iterator>

#include "platform/text.h"
#include "qvp3_pipeline/mp3_encoder.h"
#include "qvp3_project/profile_file.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_steps/page_routines.h"
#include "qvp3_ui/controls.h"
#include "qvp3_ui/language.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {
namespace {

// The version lines, or the note that the encoder is missing.
QString versionText(const std::string& library) {
    // The library is loaded here only to read its version; when it fails to load, the label shows
    // the missing-encoder text.
    CMp3EncoderLib lib;
    if (!lib.Load(library)) return stpText(kStrMp3EncoderMissing);
    BE_VERSION v;
    lib.beVersion(&v);
    const qvp3ui::LanguageModule* language = qvp3ui::language();
    // Without a language module, the label is left empty.
    if (language == nullptr) return {};
    // The format receives, in this order, the library's major and minor version, the encoder's
    // major and minor version, and its homepage.
    const std::string text =
        language->format(kStrMp3LicenceVersion, {std::int64_t{v.byDLLMajorVersion}, std::int64_t{v.byDLLMinorVersion},
                                                 std::int64_t{v.byMajorVersion}, std::int64_t{v.byMinorVersion},
                                                 std::string_view(v.zHomepage)});
    return QString::fromStdString(text);
}

QString licenceText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // An unreadable file gives a message naming only the file's name, not its folder.
    if (!in) {
        return QString::fromStdString(
            prfFormatString(qvp3ui::uiString(kStrMp3LicenceMissing), file.filename().string()));
    }
    // The whole file is read as raw bytes and converted from Windows-1252 to UTF-8, the encoding
    // QString::fromStdString expects.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return QString::fromStdString(platform::cp1252ToUtf8(bytes));
}

}  // namespace

Mp3LicenceDialog::Mp3LicenceDialog(QWidget* parent, const std::string& library,
                                   const std::filesystem::path& licenceFile)
    : QDialog(parent) {
    setObjectName(QStringLiteral("GNULICENSE"));
    setWindowTitle(stpText(kStrMp3LicenceTitle));
    auto* layout = new QVBoxLayout(this);
    auto* version = new QLabel(versionText(library), this);
    qvp3ui::setControlId(*version, kMp3LicenceVersion);
    // The version text can be selected with the mouse and copied.
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(version);
    auto* text = new QPlainTextEdit(this);
    qvp3ui::setControlId(*text, kMp3LicenceText);
    text->setReadOnly(true);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(licenceText(licenceFile));
    // Stretch 1 gives the licence text all of the height the dialog gains.
    layout->addWidget(text, 1);
    auto* buttons = new QDialogButtonBox(this);
    // Given the reject role, the close button emits rejected, which the next line connects to
    // reject.
    QPushButton* close = buttons->addButton(stpText(kStrMp3LicenceClose), QDialogButtonBox::RejectRole);
    qvp3ui::setControlId(*close, kMp3LicenceClose);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Wide enough for the licence's lines of 70 to 80 characters.
    resize(text->fontMetrics().horizontalAdvance(QString(82, QLatin1Char('M'))), 520);
}

}  // namespace qvp3
