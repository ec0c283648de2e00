// The numbers of the texts in the language tables (lang/str_*.lang), each
// named once here: a number has one meaning wherever the program shows it.
// The pipeline and the audio engine name texts too, and every part of the
// program reaches this library, so the names live here rather than beside
// the window's code.
#pragma once

namespace qvp3 {

// Texts the workers show, asked on the window's thread (60400-60419).

// The locale's language and the players' outputs (60420-60439).
// "The output \"%s\" could not be opened.": every player, the output named as
// the output lists show it.
inline constexpr int kStrOutputCouldNotBeOpened = 60420;

// The window: recent projects, project data, help (61013-61029).

// Step pages and the file list (61030-61049).

// Why a file was not added (61300-61319).

}  // namespace qvp3
