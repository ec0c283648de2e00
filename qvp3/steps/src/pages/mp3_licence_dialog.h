// The MP3 encoder's licence: the encoder's version as the library tells it
// and the licence text that ships beside the program ("copying.txt").
#pragma once

#include <QDialog>

#include <filesystem>
#include <string>

namespace qvp3 {

// Controls of the dialog, by id.
inline constexpr int kMp3LicenceVersion = 61525;
inline constexpr int kMp3LicenceText = 61526;
inline constexpr int kMp3LicenceClose = 61527;

// The licence text's file in the program folder.
inline constexpr const char* kMp3LicenceFile = "copying.txt";

class Mp3LicenceDialog : public QDialog {
public:
    // library: the encoder library to ask for its version; licenceFile: the
    // text to show (read as Windows-1252, as it ships).
    Mp3LicenceDialog(QWidget* parent, const std::string& library, const std::filesystem::path& licenceFile);
};

}  // namespace qvp3
