/*
 * Test fixtures built on std::filesystem, gtest and the platform layer. TempDir makes a private
 * folder that is removed with all its contents on destruction, ScopedEnv sets an environment
 * variable and puts back the earlier value, and Sandbox combines both to point two variables at
 * fresh subfolders. The file helpers report problems as gtest expectation failures and let the
 * test go on. RunProgram starts a program through the platform layer and waits for its exit code.
 */
#include "testsupport/testsupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/programstart.h"

namespace testsupport {

namespace fs = std::filesystem;

// A name no other folder has, below the system's temporary folder, made private to its owner. A
// name that exists (made by anyone) is never reused.
TempDir::TempDir() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) {
        throw std::runtime_error("no temporary folder: " + error.message());
    }
    // Six letters and digits, as mkdtemp makes them: names stay as short as tests expect them.
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // A name already taken makes create_directory return false, so another random name is tried,
    // up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "quarn-test-";
        for (int i = 0; i < 6; ++i) {
            name += kLetters[random() % (sizeof(kLetters) - 1)];
        }
        const fs::path candidate = base / name;
        if (fs::create_directory(candidate, error) && !error) {
            // Permissions are set after creation; an error here is ignored and the folder is still
            // used.
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
            // The trailing separator lets operator/ and callers append file names directly.
            path_ = candidate.string() + std::string(1, platform::kPathSeparator);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder below " + base.string());
}

TempDir::~TempDir() {
    // The error code keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view relative) const {
    return path_ + std::string(relative);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    std::string old;
    // previous_ stays empty when the variable was unset; the destructor hands that empty value
    // back to SetEnvironmentValue.
    if (platform::GetEnvironmentValue(name_, &old)) {
        previous_ = std::move(old);
    }
    EXPECT_TRUE(platform::SetEnvironmentValue(name_, value)) << "cannot set " << name_;
}

ScopedEnv::~ScopedEnv() {
    EXPECT_TRUE(platform::SetEnvironmentValue(name_, previous_)) << "cannot restore " << name_;
}

// dir_ must be constructed before root_ and config_, whose values use its path.
Sandbox::Sandbox()
    : root_("QUARN_ROOT", dir_.Path() + "root/"),
      config_("XDG_CONFIG_HOME", dir_.Path() + "config/") {
    fs::create_directories(dir_.Path() + "root");
    fs::create_directories(dir_.Path() + "config");
}

std::string ReadFileOrFail(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Only an expectation: after a failed open the test goes on with an empty result.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFileOrFail(const std::string& path, std::string_view content) {
    // Missing parent folders are created first.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

int RunProgram(const std::vector<std::string>& arguments) {
    platform::ProgramStart start;
    start.arguments = arguments;
    std::shared_ptr<platform::Process> process;
    if (!platform::StartProgram(start, &process)) {
        return -1;
    }
    std::uint32_t code = 0;
    // Any wait result other than Signaled, or an unreadable exit code, counts like a failed start:
    // -1.
    if (process->Wait(platform::kInfinite) != platform::WaitResult::Signaled ||
        !process->GetExitCode(&code)) {
        return -1;
    }
    return static_cast<int>(code);
}

std::string BinaryDir() {
    std::string dir;
    // An unset or empty variable yields an empty string, so names joined to it stay relative.
    if (!platform::GetEnvironmentValue("QUARN_TEST_BINARY_DIR", &dir) || dir.empty()) {
        return {};
    }
    return dir + "/";
}

} // namespace testsupport
