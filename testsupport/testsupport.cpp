#include "testsupport/testsupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarn-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = std::string(buffer.data()) + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view relative) const {
    return path_ + std::string(relative);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

Sandbox::Sandbox()
    : root_("QUARN_ROOT", dir_.Path() + "root/"),
      config_("XDG_CONFIG_HOME", dir_.Path() + "config/") {
    fs::create_directories(dir_.Path() + "root");
    fs::create_directories(dir_.Path() + "config");
}

std::string ReadFileOrFail(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

bool ProcessEnds(unsigned long pid, int guardMs) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    const auto ended = [&stat] {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t paren = text.rfind(')');
        return text.empty() ||
               (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
    };
    for (int waited = 0; waited < guardMs && !ended(); waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ended();
}

// std::system hands back the wait status, whose layout is fixed on the systems the tests run on.
int RunShellCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1) {
        return -1;
    }
    if ((status & 0x7f) != 0) {
        return 128 + (status & 0x7f);
    }
    return (status >> 8) & 0xff;
}

void WriteFileOrFail(const std::string& path, std::string_view content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::string BinaryDir() {
    const char* dir = std::getenv("QUARN_TEST_BINARY_DIR");
    return dir && *dir ? std::string(dir) + "/" : std::string();
}

} // namespace testsupport
