// A desktop data folder of the test program's own: whatever its tests move to
// the trash lands in a trash of their own, never in the user's. Registered
// once per program:
//   const auto* const kOwnTrash = ::testing::AddGlobalTestEnvironment(new platform::testing::OwnTrash);
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

private:
    std::unique_ptr<TempFolder> folder_;
    std::optional<std::string> old_;
};

}  // namespace platform::testing
