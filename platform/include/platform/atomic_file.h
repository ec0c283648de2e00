// Writing a file so that a failure never destroys the old one: the bytes go to
// a temporary file beside the target, which replaces the target by rename
// only once every byte is written and flushed. A write past the file size
// limit fails like any other (SIGXFSZ is held off for the writing thread), so
// the temporary file is removed rather than left behind by a killed process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target);
    ~AtomicFileWriter();  // removes the temporary file unless committed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file in the target's folder (see
    // createOwnTemporaryFile), first removing the ones there that killed
    // writers left.
    bool open();
    bool write(const void* data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // Flushes, closes and renames the temporary file over the target.
    bool commit();
    // Drops what was written; the target stays as it was.
    void discard();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporaryPath() const { return tempPath_; }
    // Why the last call failed, for log lines and messages.
    const std::string& error() const { return error_; }

private:
    bool fail(const char* what);

    std::filesystem::path target_;
    std::filesystem::path tempPath_;
    std::string error_;
    int fd_ = -1;
    bool failed_ = false;
};

// The whole file in one call; false (old file untouched) on any failure.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         std::string* error = nullptr);

// --- the program's own temporary files ------------------------------------------------
//
// Every temporary file the program makes in a folder is named
// ".qvp3-<label>.XXXXXX.tmp" (XXXXXX six letters or digits) and stays locked
// (flock) by its maker until it is renamed into place or removed. A file of
// that form, of this user, that nobody holds and nobody touched for a minute
// was left by a process that was killed; making a temporary file in a folder
// first removes those. Files of any other name are never removed: the
// folders written to are the user's own (the MP3 folder is often the music
// folder), and other programs name their temporary files in every way.

// Creates a new temporary file of the form above in folder, opened for
// reading and writing (close-on-exec) and locked; label is usually the name
// of the file it becomes (cut to keep the name within the system's limit).
// The file gets the mode of modeOf when that file exists, else the mode a
// new file gets; with modeOf empty it is readable by its owner only. Answers
// the descriptor, whose close releases the lock, and sets path; -1 with
// errno set when no file can be made.
int createOwnTemporaryFile(const std::filesystem::path& folder, std::string_view label,
                           std::filesystem::path& path, const std::filesystem::path& modeOf = {});

// The mode of a file that takes modeOf's place: modeOf's own when it
// exists, else the mode a new file gets.
unsigned replacementFileMode(const std::filesystem::path& modeOf);

}  // namespace platform
