/*
 * Thin file and path helpers over the platform layer: whole-file writes and reads with size
 * limits, copying, path-kind tests, separator-aware path splitting, recursive directory creation,
 * and formatting a file's four-part version through a caller-supplied printf format. WriteFile and
 * ReadFile each open a platform::File for one call and close it when the call ends, reporting
 * failure as a bool or a ReadFileResult. Directory creation walks the path's prefixes through a
 * DirectoryOperations pair, so any existence test and creator can drive it. Version formatting
 * parses the format into pieces once, then feeds the four version parts to its conversions in
 * order.
 */
#include "qvaux/kolvlibutilitiesfiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <new>

#include "platform/error.h"
#include "platform/fileversion.h"
#include "qvaux/kolvlibsystemos.h"
#include "qvaux/qvlogger.h"

namespace CKOLVLib::Utilities::Files {

namespace {

constexpr const char* kSource = "kolvlibutilitiesfiles";

// True when the effective level lets DEBUG2 messages through; WriteFile checks it before building
// the error text, so the string work is skipped otherwise.
bool DetailedLogging() {
    return QvLogGetEffectiveLevel() <= QVLOG_DEBUG2;
}

// The file error as the log shows it: the system's text and the file it concerns.
std::string FileErrorText(const std::string& path) {
    return platform::ErrorMessage(platform::GetLastError()) + ": " + path;
}

} // namespace

// Append uses OpenAlways and seeks to the end; every other mode uses CreateAlways. No sharing is
// allowed while the file is open. A zero length writes nothing but still opens, creates or
// truncates the file and counts as success.
bool WriteFile(const std::string& path, const void* bytes, std::size_t length, WriteMode mode) {
    platform::File file;
    bool ok = file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::None,
                        mode == WriteMode::Append ? platform::FileDisposition::OpenAlways
                                                  : platform::FileDisposition::CreateAlways);
    if (ok && mode == WriteMode::Append) {
        ok = file.Seek(0, platform::SeekOrigin::End);
    }
    if (ok && length > 0) {
        ok = file.Write(bytes, length);
    }
    // Guards against closing when Open itself failed.
    if (file.IsOpen()) {
        // A failed close may mean the data never reached the disk.
        const platform::ErrorCode error = platform::GetLastError();
        if (!file.Close()) {
            ok = false;
        } else if (!ok) {
            // Close succeeded but an earlier step failed: the error saved before Close is put
            // back, so the log and the caller see why the open, seek or write failed rather than
            // whatever Close left.
            platform::SetLastError(error);
        }
    }
    if (!ok && DetailedLogging()) {
        QVLOG_FN(QVLOG_DEBUG2, kSource, "CKOLVLib::Utilities::Files::WriteFile",
                 FileErrorText(path));
    }
    return ok;
}

// An empty view writes nothing but still creates or truncates the file, or just opens it in Append
// mode.
bool WriteTextFile(const std::string& path, std::string_view text, WriteMode mode) {
    return WriteFile(path, text.data(), text.size(), mode);
}

// A value outside the four enumerators falls out of the switch and is named Unknown.
const char* Name(ReadFileResult result) {
    switch (result) {
    case ReadFileResult::Success:
        return "Success";
    case ReadFileResult::OutOfMemory:
        return "OutOfMemory";
    case ReadFileResult::CannotOpen:
        return "CannotOpen";
    case ReadFileResult::FileError:
        return "FileError";
    }
    return "Unknown";
}

// Reads from offset up to mostBytes bytes (0 means no limit) into buffer, optionally followed by
// one zero byte. buffer is cleared first, so every early return leaves it empty; an offset at or
// past the end, or an empty file, is Success with no bytes even when AddZero is asked.
ReadFileResult ReadFile(const std::string& path, std::vector<std::uint8_t>& buffer,
                        Terminator terminator, std::uint64_t mostBytes, std::uint64_t offset) {
    buffer.clear();
    platform::File file;
    if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                   platform::FileDisposition::OpenExisting)) {
        return ReadFileResult::CannotOpen;
    }
    std::uint64_t length = 0;
    if (!file.GetLength(&length)) {
        return ReadFileResult::FileError;
    }
    std::uint64_t size = length;
    if (offset != 0) {
        // Example: a 10-byte file with offset 10 is Success with no bytes; offset 4 leaves size 6.
        if (length <= offset) {
            return ReadFileResult::Success;
        }
        size = length - offset;
        // Seek takes a signed offset, so an offset above the int64 maximum is refused instead of
        // being cast.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            !file.Seek(static_cast<std::int64_t>(offset), platform::SeekOrigin::Begin)) {
            return ReadFileResult::FileError;
        }
    }
    if (size == 0) {
        return ReadFileResult::Success;
    }
    // Example: 100 bytes left and mostBytes 30 make size 30; with AddZero it grows to 31 below
    // while dataSize stays 30.
    if (mostBytes != 0 && mostBytes < size) {
        size = mostBytes;
    }
    const bool addZero = terminator == Terminator::AddZero;
    const std::uint64_t dataSize = size;
    if (addZero) {
        ++size;
    }
    // size is 64-bit and std::size_t may be narrower, so both limits are checked before the cast
    // below.
    if (size > buffer.max_size() || size > std::numeric_limits<std::size_t>::max()) {
        return ReadFileResult::OutOfMemory;
    }
    try {
        buffer.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        // Assigning {} also drops any capacity the caller's vector still held after clear.
        buffer = {};
        return ReadFileResult::OutOfMemory;
    }
    // Read the data (not the terminator's place); a file that shrank meanwhile gives less, and the
    // buffer then holds only what was read.
    std::size_t done = 0;
    while (done < dataSize) {
        std::size_t got = 0;
        // Read may return fewer bytes than asked, so the loop keeps asking until dataSize bytes
        // are in or a read returns 0.
        if (!file.Read(buffer.data() + done, static_cast<std::size_t>(dataSize) - done, &got)) {
            // A read error discards the partial data instead of returning a half-filled buffer.
            buffer = {};
            return ReadFileResult::FileError;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    // buffer[done] lies inside the buffer because done never exceeds dataSize and the buffer holds
    // dataSize + 1 bytes. Example: 30 asked, 20 read: byte 20 becomes 0 and the size is 21.
    if (addZero) {
        buffer[done] = 0;
        buffer.resize(done + 1);
    } else {
        buffer.resize(done);
    }
    return ReadFileResult::Success;
}

// Any result other than Success gives an empty string, the same as an empty file; with AddZero the
// zero byte ends up in the string as its last character.
std::string ReadTextFile(const std::string& path, std::uint64_t mostBytes, Terminator terminator) {
    std::vector<std::uint8_t> buffer;
    if (ReadFile(path, buffer, terminator, mostBytes, 0) != ReadFileResult::Success) {
        return {};
    }
    return std::string(buffer.begin(), buffer.end());
}

// errorText is optional and is written only on failure, as the platform error in decimal style.
bool CopyFile(const std::string& source, const std::string& target, platform::CopyMode mode,
              std::string* errorText) {
    if (platform::CopyFileTo(source, target, mode)) {
        return true;
    }
    if (errorText != nullptr) {
        // The last error is never 0 after a failure; if it were, FormatErrorCode would read it
        // again.
        *errorText = System::Os::FormatErrorCode(platform::GetLastError(),
                                                 System::Os::ErrorCodeStyle::Decimal);
    }
    return false;
}

// An empty path counts as missing without asking the platform; a kind outside the three listed
// also counts as missing.
int GetPathKind(const std::string& path) {
    if (path.empty()) {
        return kPathMissing;
    }
    switch (platform::GetPathKind(path)) {
    case platform::PathKind::None:
        return kPathMissing;
    case platform::PathKind::Directory:
        return kPathIsDirectory;
    case platform::PathKind::File:
        return kPathIsFile;
    }
    return kPathMissing;
}

// An empty path stays empty, so it is not turned into the root.
void AppendBackslash(std::string& path, PathStyle style) {
    if (!path.empty() && path.back() != style.separator) {
        path += style.separator;
    }
}

// Copying form of AppendBackslash: the argument is taken by value and returned changed.
std::string WithBackslash(std::string path, PathStyle style) {
    AppendBackslash(path, style);
    return path;
}

// Splits at the last separator; without one, the whole path is the name and folder is empty.
// Example: "a/b/c" gives folder "a/b" and name "c"; "a/b/" gives folder "a/b" and an empty name.
void SplitPath(std::string_view path, std::string& folder, std::string& name, PathStyle style) {
    const std::size_t last = path.rfind(style.separator);
    if (last == std::string_view::npos) {
        folder.clear();
        name = std::string(path);
        return;
    }
    folder = std::string(path.substr(0, last));
    name = std::string(path.substr(last + 1));
    // The native root is the separator alone, and it is the folder of every name in it ("/setup"
    // lies in "/"); an empty folder would mean a bare name.
    if (!style.windowsRoots && last == 0) {
        folder += style.separator;
        return;
    }
    if (!name.empty()) {
        return;
    }
    // With windowsRoots, "C:" followed by a separator leaves folder "C:" and an empty name; the
    // separator is put back so the folder is the drive root again.
    const bool driveRoot = style.windowsRoots && folder.size() == 2 &&
                           std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':';
    if (driveRoot) {
        folder += style.separator;
    }
}

// Fills DirectoryOperations with the platform's directory test and MakeDirectory, then runs the
// shared walk below.
bool CreateDirectoryPath(std::string_view path, PathStyle style) {
    const DirectoryOperations operations{
        [](const std::string& p) {
            return platform::GetPathKind(p) == platform::PathKind::Directory;
        },
        [](const std::string& p) { return platform::MakeDirectory(p); },
    };
    return CreateDirectoryPath(path, style, operations);
}

// Input under three characters fails before any file system call. Trailing separators are
// stripped, and an existing directory succeeds at once. Otherwise a drive or server root must be
// found, the path is cut into prefixes after that root, the longest existing prefix is looked for,
// and every later prefix is created in order.
bool CreateDirectoryPath(std::string_view path, PathStyle style,
                         const DirectoryOperations& operations) {
    if (path.size() < 3) {
        return false;
    }
    std::string directory(path);
    while (!directory.empty() && directory.back() == style.separator) {
        directory.pop_back();
    }
    if (directory.empty()) {
        // Nothing but separators: the root itself.
        return operations.isDirectory(std::string(1, style.separator));
    }
    if (operations.isDirectory(directory)) {
        return true;
    }

    const std::string doubleSeparator(2, style.separator);
    std::size_t rootLength = 0; // the prefixes to create start after the root
    if (style.windowsRoots && directory.size() >= 2 && directory[1] == ':') {
        // Example: "C:\a\b" gives root "C:\" and rootLength 3; a missing drive fails before
        // anything is created.
        const std::string root = directory.substr(0, 3);
        if (!operations.isDirectory(root)) {
            return false;
        }
        rootLength = root.size();
    } else if (style.windowsRoots && directory.compare(0, 2, doubleSeparator) == 0) {
        // The server name ends at the next separator; "\\srv" alone has none and fails. Example:
        // "\\srv\share\x" gives rootLength 6, so "\\srv\share" is the first prefix.
        const std::size_t serverEnd = directory.find(style.separator, 2);
        if (serverEnd == std::string::npos) {
            return false;
        }
        rootLength = serverEnd + 1;
    }

    // Example in native style: "/a/b/c" gives "/a", "/a/b" and then "/a/b/c"; the separator at
    // index 0 adds nothing.
    std::vector<std::string> prefixes;
    for (std::size_t pos = directory.find(style.separator, rootLength); pos != std::string::npos;
         pos = directory.find(style.separator, pos + 1)) {
        // An empty component ("a//b", or the leading separator of an absolute path) adds no folder.
        if (pos > rootLength && directory[pos - 1] != style.separator) {
            prefixes.push_back(directory.substr(0, pos));
        }
    }
    prefixes.push_back(directory);

    std::size_t first = 0; // the first prefix that has to be created
    // Searches from the longest prefix down; if none exists, first stays 0 and creation starts
    // with the shortest prefix.
    for (std::size_t i = prefixes.size(); i > 0; --i) {
        if (operations.isDirectory(prefixes[i - 1])) {
            first = i;
            break;
        }
    }
    for (std::size_t i = first; i < prefixes.size(); ++i) {
        // Stops at the first failed creation; folders made before it stay.
        if (!operations.makeDirectory(prefixes[i])) {
            return false;
        }
    }
    return true;
}

namespace {

// The integer type passed to snprintf for a conversion; Int also covers h and hh, whose arguments
// are passed as int.
enum class ArgumentType { Int, Long, LongLong };

// One piece of a version format: literal text, or one integer conversion ("%05d") with the
// argument type its length modifier asks for.
struct FormatPiece {
    std::string text;
    bool conversion = false;
    ArgumentType type = ArgumentType::Int;
};

// Up to two digits of width or precision: a version part never needs more.
bool SkipDigits(std::string_view format, std::size_t& i) {
    // Advances past all digits and then fails if there were more than two, so "%123d" is refused;
    // no digits at all is accepted.
    const std::size_t start = i;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
        ++i;
    }
    return i - start <= 2;
}

// Splits a format into pieces; false unless it holds exactly four integer conversions and
// otherwise only literal text and "%%". Width and precision must be written out ("*" is refused).
bool ParseVersionFormat(std::string_view format, std::vector<FormatPiece>& pieces) {
    int conversions = 0;
    std::string literal;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            literal += format[i++];
            continue;
        }
        if (format.substr(i, 2) == "%%") {
            literal += '%';
            i += 2;
            continue;
        }
        // start marks the "%", so the whole spec, flags and width included, is copied into the
        // piece and given to snprintf unchanged.
        const std::size_t start = i++;
        bool alternate = false;
        while (i < format.size() &&
               std::string_view("-+ #0").find(format[i]) != std::string::npos) {
            // Flags may repeat in any order; only "#" changes which conversions are allowed.
            alternate = alternate || format[i] == '#';
            ++i;
        }
        if (!SkipDigits(format, i)) {
            return false;
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!SkipDigits(format, i)) {
                return false;
            }
        }
        ArgumentType type = ArgumentType::Int;
        // ll and hh are tested before the single letters; otherwise "%lld" would stop at the
        // second l and be refused.
        if (format.substr(i, 2) == "ll") {
            type = ArgumentType::LongLong;
            i += 2;
        } else if (format.substr(i, 2) == "hh") {
            i += 2;
        } else if (i < format.size() && (format[i] == 'l' || format[i] == 'h')) {
            type = format[i] == 'l' ? ArgumentType::Long : ArgumentType::Int;
            ++i;
        }
        // "#" is defined only for the octal and hexadecimal conversions.
        const std::string_view allowed = alternate ? "xXo" : "diuxXo";
        // A format that ends inside a conversion, such as "%0" or "%5l", is refused here.
        if (i >= format.size() || allowed.find(format[i]) == std::string_view::npos) {
            return false;
        }
        ++i;
        // Pending literal text is flushed before each conversion, so the pieces keep the format's
        // order: "%d.%02d" yields "%d", "." and "%02d".
        if (!literal.empty()) {
            pieces.push_back({std::move(literal), false, ArgumentType::Int});
            literal.clear();
        }
        pieces.push_back({std::string(format.substr(start, i - start)), true, type});
        ++conversions;
    }
    if (!literal.empty()) {
        pieces.push_back({std::move(literal), false, ArgumentType::Int});
    }
    // Exactly four, because GetFileVersionText hands out one of four version parts per conversion.
    return conversions == 4;
}

// One checked conversion, given an argument of the type its length modifier names; false when the
// conversion fails. The text is measured first, so it is never cut.
bool FormatConversion(const FormatPiece& piece, unsigned value, std::string* out) {
    const auto format = [&](char* buffer, std::size_t size) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // Each branch passes the argument type the length modifier announced, so the variadic call
        // matches the format.
        if (piece.type == ArgumentType::Long) {
            return std::snprintf(buffer, size, piece.text.c_str(), static_cast<long>(value));
        }
        if (piece.type == ArgumentType::LongLong) {
            return std::snprintf(buffer, size, piece.text.c_str(), static_cast<long long>(value));
        }
        return std::snprintf(buffer, size, piece.text.c_str(), static_cast<int>(value));
#pragma GCC diagnostic pop
    };
    // snprintf with a null buffer and size 0 returns the length it would write; the extra byte
    // leaves room for the zero it always appends.
    const int length = format(nullptr, 0);
    if (length < 0) {
        return false;
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    // A second result that differs from the measured length counts as failure.
    if (format(text.data(), text.size()) != length) {
        return false;
    }
    text.resize(static_cast<std::size_t>(length));
    *out += text;
    return true;
}

} // namespace

// The format is checked before the file is read, so a bad format fails without asking for version
// data; text is assigned only on full success and otherwise keeps its old value.
bool GetFileVersionText(const std::string& file, std::string& text, std::string_view format) {
    std::vector<FormatPiece> pieces;
    if (!ParseVersionFormat(format, pieces)) {
        return false;
    }
    platform::FileVersion version;
    if (!platform::GetFileVersion(file, &version)) {
        return false;
    }
    const unsigned parts[4] = {version.major, version.minor, version.build, version.revision};
    std::string result;
    int next = 0;
    for (const FormatPiece& piece : pieces) {
        if (!piece.conversion) {
            result += piece.text;
        } else if (!FormatConversion(piece, parts[next++], &result)) {
            return false;
        }
    }
    text = std::move(result);
    return true;
}

} // namespace CKOLVLib::Utilities::Files
