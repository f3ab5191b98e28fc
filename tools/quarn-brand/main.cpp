// quarn-brand: brands a built setup program for a vendor (a bank) by writing the branding marker
// with "BrandingBlz:<bank code>*PID:<number>" at the very end of the program file, where the setup
// looks for it and hands it to the installer. Branding an already branded program replaces the
// old marker. The program is rewritten through a temporary file and renamed, keeping its mode.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qvquarnsetup/brandinginformation.h"

namespace fs = std::filesystem;

namespace {

// Exit code 1 when the program cannot be read or rewritten, 2 for refused arguments; success and a
// lone --help both exit 0.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kMaximumFieldLength = 32;

constexpr std::string_view kUsage = R"(Usage:
  quarn-brand PROGRAM --blz CODE --pid NUMBER
      Writes the branding "BrandingBlz:CODE*PID:NUMBER" into PROGRAM. CODE and NUMBER are
      decimal digits (at most 32 each).
  quarn-brand PROGRAM --show
      Prints the branding PROGRAM carries (nothing when it carries none).
)";

// True only for 1 to 32 ASCII decimal digits, so no quote, line break or separator can enter the
// branding text; an empty value fails too.
bool IsDigits(std::string_view text) {
    return !text.empty() && text.size() <= kMaximumFieldLength &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool ReadWhole(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only a bad stream counts as a failure, so an empty file gives empty bytes and true.
    return !in.bad();
}

// The program without a branding block that ends it, so branding twice does not pile up markers.
std::string_view WithoutTrailingBranding(std::string_view program) {
    // Only the last kSearchedTailSize bytes are looked at, or the whole program when it is
    // shorter; Show searches the same window.
    const std::size_t tailSize = std::min(program.size(), Branding::kSearchedTailSize);
    const std::string_view tail = program.substr(program.size() - tailSize);
    const std::string text = Branding::FindInTail(tail);
    const std::string block = Branding::MakeBlock(text);
    // The block rebuilt from the found text must end the tail exactly, and the last start marker
    // must begin where that block begins. A program ending in MakeBlock("BrandingBlz:1*PID:2")
    // loses exactly that block; a marker followed by other bytes stays.
    if (tail.size() >= block.size() && tail.substr(tail.size() - block.size()) == block &&
        tail.rfind(Branding::StartMarker()) == tail.size() - block.size()) {
        return program.substr(0, program.size() - block.size());
    }
    return program;
}

// Writes PROGRAM.brand-tmp beside the target, gives it the target's permissions and renames it
// over the target, so the program is replaced by one rename rather than rewritten in place.
bool WriteReplacing(const fs::path& target, std::string_view bytes, std::string& error) {
    std::error_code code;
    const fs::perms mode = fs::status(target, code).permissions();
    const fs::path temporary = target.string() + ".brand-tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        // The stream state after flush covers both the write and the flush; on failure the
        // temporary file is removed and the target is untouched.
        if (!out) {
            error = "cannot write " + temporary.string();
            fs::remove(temporary, code);
            return false;
        }
    }
    fs::permissions(temporary, mode, code);
    fs::rename(temporary, target, code);
    if (code) {
        error = "cannot replace " + target.string() + ": " + code.message();
        fs::remove(temporary, code);
        return false;
    }
    return true;
}

int Brand(const fs::path& program, std::string_view blz, std::string_view pid) {
    // Checked before anything is read, so a refused value leaves the program unchanged and exits
    // 2.
    if (!IsDigits(blz) || !IsDigits(pid)) {
        std::cerr << "quarn-brand: --blz and --pid take decimal digits (at most "
                  << kMaximumFieldLength << ")\n";
        return kExitUsage;
    }
    std::string bytes;
    if (!ReadWhole(program, bytes)) {
        std::cerr << "quarn-brand: cannot read " << program.string() << '\n';
        return kExitFailure;
    }
    // A branding already at the end is dropped first, so rebranding replaces it: changing PID 12
    // to 7 with the same eight-digit code shrinks the file by one byte.
    std::string branded(WithoutTrailingBranding(bytes));
    const std::string text = "BrandingBlz:" + std::string(blz) + "*PID:" + std::string(pid);
    branded += Branding::MakeBlock(text);
    std::string error;
    if (!WriteReplacing(program, branded, error)) {
        std::cerr << "quarn-brand: " << error << '\n';
        return kExitFailure;
    }
    std::cout << program.string() << ": " << text << '\n';
    return 0;
}

int Show(const fs::path& program) {
    std::string bytes;
    if (!ReadWhole(program, bytes)) {
        std::cerr << "quarn-brand: cannot read " << program.string() << '\n';
        return kExitFailure;
    }
    // Searches the same tail window as WithoutTrailingBranding; a program without branding prints
    // nothing and still exits 0.
    const std::size_t tailSize = std::min(bytes.size(), Branding::kSearchedTailSize);
    const std::string text =
        Branding::FindInTail(std::string_view(bytes).substr(bytes.size() - tailSize));
    if (!text.empty()) {
        std::cout << text << '\n';
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // args[0] is PROGRAM and the options sit at fixed positions after it, with --blz and --pid
    // accepted in either order.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[1] == "--show") {
        return Show(fs::path(args[0]));
    }
    if (args.size() == 5 && args[1] == "--blz" && args[3] == "--pid") {
        return Brand(fs::path(args[0]), args[2], args[4]);
    }
    if (args.size() == 5 && args[1] == "--pid" && args[3] == "--blz") {
        return Brand(fs::path(args[0]), args[4], args[2]);
    }
    std::cerr << kUsage;
    return args.size() == 1 && (args[0] == "--help" || args[0] == "-h") ? 0 : kExitUsage;
}
