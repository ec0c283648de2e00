// A desktop data folder of the test program's own: whatever its tests move to
// the trash lands in a trash of their own, never in the user's. Registered
// once per program:
//   const auto* const kOwnTrash = ::testing::AddGlobalTestEnvironment(new platform::testing::OwnTrash);
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "platform_testing/temp_folder.h"

namespace platform::testing {

class OwnTrash : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        folder_ = std::make_unique<TempFolder>();
        ::setenv("XDG_DATA_HOME", (folder_->path() / "share").c_str(), 1);
    }
    void TearDown() override {
        old_ ? ::setenv("XDG_DATA_HOME", old_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
        folder_.reset();
    }
    // The trash the tests' files go to while the program runs.
    static std::filesystem::path trash() {
        const char* data = std::getenv("XDG_DATA_HOME");
        return data != nullptr ? std::filesystem::path(data) / "Trash" : std::filesystem::path();
    }

    // Whether an item from original (an absolute path, its folders without
    // links) is in that trash: an info file names it and its item is there.
    static bool holds(const std::filesystem::path& original) {
        std::string encoded;
        for (const unsigned char c : original.string()) {
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
            static constexpr char kHex[] = "0123456789ABCDEF";
            encoded += plain ? std::string(1, static_cast<char>(c)) : std::string{'%', kHex[c >> 4], kHex[c & 0xF]};
        }
        std::error_code ec;
        for (const auto& info : std::filesystem::directory_iterator(trash() / "info", ec)) {
            std::ifstream in(info.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("\nPath=" + encoded + "\n") == std::string::npos) continue;
            const std::filesystem::path item = trash() / "files" / info.path().stem();
            if (std::filesystem::symlink_status(item, ec).type() != std::filesystem::file_type::not_found) return true;
        }
        return false;
    }

private:
    std::unique_ptr<TempFolder> folder_;
    std::optional<std::string> old_;
};

}  // namespace platform::testing
