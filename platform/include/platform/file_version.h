// The file version a program file carries, as a Windows file carries its
// version resource: CMake puts major, minor, 0 and the build into the
// ".qvp3_version" section of every deliverable (cmake/file_version.cpp.in).
// The about box and the diagnostic log both read it from there, so the
// program names one version wherever it shows one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// "%i.%i.%i.%i" of the file's ".qvp3_version" section; nothing for a missing
// file, a file that is no 64-bit little-endian ELF file, or one without the
// section. Only the headers and the section are read.
std::optional<std::string> fileVersionText(const std::filesystem::path& file);

}  // namespace platform
