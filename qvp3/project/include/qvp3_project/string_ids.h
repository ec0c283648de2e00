// The numbers of the texts in the language tables (lang/str_*.lang), each
// named once here: a number has one meaning wherever the program shows it.
// The pipeline and the audio engine name texts too, and every part of the
// program reaches this library, so the names live here rather than beside
// the window's code.
#pragma once

namespace qvp3 {

// Texts the workers show, asked on the window's thread (60400-60419).
inline constexpr int kStrOverwriteQuestion = 60400;         // "%s": the file's name (MIDI, WAV, MP3)
inline constexpr int kStrMidiStepWarning = 60401;           // "%s": the causes, one a line
inline constexpr int kStrMidiStepCancelled = 60402;
inline constexpr int kStrEngineRenderFailed = 60403;
inline constexpr int kStrConversionFailed = 60404;
inline constexpr int kStrConvertingRow = 60405;             // "%s": the converted file's display name
inline constexpr int kStrWaveStepWarning = 60406;           // "%s": the cause
inline constexpr int kStrWaveRenderingRow = 60407;          // "%s": the converted file's display name
inline constexpr int kStrWaveStepStatus = 60408;
inline constexpr int kStrWaveNormalizeStatus = 60409;
inline constexpr int kStrReadyStatus = 60410;
inline constexpr int kStrRenderingCancelled = 60411;
inline constexpr int kStrSynthRenderFailed = 60412;
inline constexpr int kStrTemporaryWaveFailed = 60413;
inline constexpr int kStrSamplerStartFailed = 60414;
inline constexpr int kStrSynthSetupFailed = 60415;
inline constexpr int kStrPlugInRenderFailed = 60416;
inline constexpr int kStrNormalizeWarning = 60417;          // "%s": the cause
inline constexpr int kStrExportWarning = 60418;             // "%s": the cause
inline constexpr int kStrExportCancelled = 60419;

// The locale's language and the players' outputs (60420-60439).

// The window: recent projects, project data, help (61013-61029).

// Step pages and the file list (61030-61049).

// Why a file was not added (61300-61319).

}  // namespace qvp3
