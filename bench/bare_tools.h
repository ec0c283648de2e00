// The tools the program drives, run bare: the references its MP3 export and
// its software synthesizer binding are measured against.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The MP3 encoder library alone on a 44.1 kHz 16-bit stereo WAV file, with a
// new project's settings: the file's data read with stdio in chunks of one
// frame, encoded, written, flushed, the header written; the same calls the
// export makes, and nothing of ours. False when a file cannot be opened.
bool encodeMp3Bare(const std::filesystem::path& wav, const std::filesystem::path& mp3);

// Runs a program (args[0], a path or a name looked up in PATH) with its input from and its output to
// /dev/null and waits for it; true when it exited 0.
bool runProgram(const std::vector<std::string>& args);

}  // namespace bench
