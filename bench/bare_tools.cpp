/*
 * Runs the encoder library and outside programs with none of the program's own code, as timing
 * references. encodeMp3Bare finds the WAV data chunk, feeds it to a fresh encoder one frame at a
 * time, writes each output, then flushes and writes the VBR tag. runProgram spawns a silenced
 * child and waits.
 */
#include "bare_tools.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

extern char** environ;

namespace bench {

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;

// The data chunk of a RIFF file: offset and size (no checks: files the program wrote).
std::pair<long, std::uint32_t> findData(std::FILE* in) {
    unsigned char header[8];
    // Chunks start after the 12-byte RIFF header; each has a four-byte id and a little-endian
    // size, odd sizes padded by one byte.
    long at = 12;
    while (std::fseek(in, at, SEEK_SET) == 0 && std::fread(header, 1, 8, in) == 8) {
        const std::uint32_t size = header[4] | header[5] << 8 | header[6] << 16 | static_cast<std::uint32_t>(header[7]) << 24;
        if (std::memcmp(header, "data", 4) == 0) return {at + 8, size};
        at += 8 + static_cast<long>(size + (size & 1));
    }
    // Without a data chunk, size is 0, so encodeMp3Bare encodes nothing and returns true.
    return {0, 0};
}

// The library's calls for a new project's settings, as the export makes them.
lame_t bareEncoder() {
    lame_t g = lame_init();
    lame_set_write_id3tag_automatic(g, 0);
    lame_set_in_samplerate(g, kRate);
    lame_set_num_channels(g, 2);
    lame_set_mode(g, JOINT_STEREO);
    lame_set_brate(g, 128);
    lame_set_extension(g, 1);
    lame_set_error_protection(g, 0);
    lame_set_copyright(g, 1);
    lame_set_original(g, 1);
    lame_set_emphasis(g, 0);
    lame_set_bWriteVbrTag(g, 1);
    lame_set_disable_reservoir(g, 1);
    lame_set_strict_ISO(g, 0);
    lame_set_VBR(g, vbr_default);
    lame_set_VBR_q(g, 5);
    lame_set_VBR_min_bitrate_kbps(g, 128);
    lame_set_VBR_max_bitrate_kbps(g, 320);
    lame_set_quality(g, 5);
    // Every setter must come before lame_init_params, which fixes the frame size read later.
    lame_init_params(g);
    return g;
}

}  // namespace

bool encodeMp3Bare(const fs::path& wav, const fs::path& mp3) {
    std::FILE* in = std::fopen(wav.c_str(), "rb");
    // Opened for update because lame_mp3_tags_fid goes back into the file for the VBR tag.
    std::FILE* out = in != nullptr ? std::fopen(mp3.c_str(), "w+b") : nullptr;
    if (out == nullptr) {
        if (in != nullptr) std::fclose(in);
        return false;
    }
    auto [offset, size] = findData(in);
    std::fseek(in, offset, SEEK_SET);
    lame_t g = bareEncoder();
    const int frame = lame_get_framesize(g);
    std::vector<short> pcm(static_cast<std::size_t>(frame) * 2);
    // Worst-case bound of 1.25 × samples + 7200 bytes: 8640 for a frame of 1152.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(frame) * 5 / 4 + 7200);
    std::uint32_t done = 0;
    while (done < size) {
        // One frame of 16-bit stereo at 4 bytes a sample: 1152 samples read 4608 bytes.
        const auto want = std::min<std::uint32_t>(static_cast<std::uint32_t>(pcm.size() * 2), size - done);
        // A short read ends the loop and makes the result false.
        if (std::fread(pcm.data(), 1, want, in) != want) break;
        const int n = lame_encode_buffer_interleaved(g, pcm.data(), static_cast<int>(want / 4), buffer.data(),
                                                     static_cast<int>(buffer.size()));
        std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out);
        done += want;
    }
    const int n = lame_encode_flush(g, buffer.data(), static_cast<int>(buffer.size()));
    std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out);
    lame_mp3_tags_fid(g, out);
    lame_close(g);
    std::fclose(out);
    std::fclose(in);
    return done == size;
}

bool runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // argv points into args' strings, which must outlive the spawn.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // A failed spawn skips waitpid; a child killed by a signal counts as false.
    return err == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
