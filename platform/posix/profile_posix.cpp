#include "platform/profile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/utf16.h"
#include "pathcase_internal.h"
#include "platform/asciitext.h"
#include "platform/error.h"
#include "scopedfd_internal.h"

namespace platform {

namespace {

// A settings file larger than this is not a settings file; reading it whole would only cost memory.
constexpr std::size_t kMaxFileSize = 64u << 20;

bool IsBlank(char c) {
    // Ctrl-Z is the end-of-file mark of old editors and counts as a blank, as the system treats it.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// One pair of matching quotes around a value is not part of it.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

enum class LineKind { Other, Section, Key };

struct LineInfo {
    LineKind kind = LineKind::Other;
    std::string_view name;
    std::string_view value;
};

// The meaning of one line (without its line break).
LineInfo ClassifyLine(std::string_view line) {
    // Text after a NUL byte is invisible to the system's functions.
    if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) {
        line = line.substr(0, nul);
    }
    line = Trim(line);
    LineInfo info;
    if (line.empty() || line.front() == ';') {
        return info;
    }
    if (line.front() == '[') {
        const std::size_t close = line.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            info.kind = LineKind::Section;
            info.name = Trim(line.substr(1, close - 1));
        }
        return info;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return info;
    }
    info.name = Trim(line.substr(0, equals));
    if (info.name.empty()) {
        return info;
    }
    info.kind = LineKind::Key;
    info.value = Trim(line.substr(equals + 1));
    return info;
}

struct Line {
    std::size_t begin = 0; // first character
    std::size_t end = 0;   // end of the content, before the line break
    std::size_t next = 0;  // after the line break
};

// The lines of a text, split at LF, CR LF and a lone CR.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    bool Next(Line* line) {
        if (pos_ >= text_.size()) {
            return false;
        }
        const std::size_t brk = text_.find_first_of("\r\n", pos_);
        line->begin = pos_;
        if (brk == std::string_view::npos) {
            line->end = line->next = text_.size();
        } else {
            line->end = brk;
            line->next = brk + 1;
            if (text_[brk] == '\r' && line->next < text_.size() && text_[line->next] == '\n') {
                ++line->next;
            }
        }
        pos_ = line->next;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string_view SkipBom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    return text;
}

// Reads a whole regular file. A missing file is reported with ENOENT in *error.
bool ReadWholeFile(const std::string& path, std::string* content, int* error) {
    // Non-blocking, so that a FIFO in place of the file cannot stall the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
        *error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        *error = EISDIR;
        ok = false;
    } else if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
        *error = EFBIG;
        ok = false;
    }
    content->clear();
    char buffer[65536];
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *error = errno;
            ok = false;
        } else if (got == 0) {
            break;
        } else if (content->size() + static_cast<std::size_t>(got) > kMaxFileSize) {
            *error = EFBIG;
            ok = false;
        } else {
            content->append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return ok;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Replaces the file with new content: a reader sees either the old or the new file, never a mix,
// and a crash leaves the old one.
bool ReplaceFile(const std::string& path, std::string_view content, const struct stat* oldInfo) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = FolderOf(path);
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const auto stamp = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        temp = folder + "/." + base + ".tmp-" + std::to_string(getpid()) + "-" +
               std::to_string(counter.fetch_add(1)) + "-" + std::to_string(stamp % 1000000007ull);
        // 0666 so that the umask decides, as for any new file; O_EXCL keeps out planted files.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) {
            SetLastError(static_cast<ErrorCode>(errno));
            return false;
        }
    }
    if (fd < 0) {
        SetLastError(EEXIST);
        return false;
    }
    bool ok = true;
    if (oldInfo != nullptr && fchmod(fd, oldInfo->st_mode & 07777) != 0) {
        ok = false;
    }
    ok = ok && WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        SetLastError(static_cast<ErrorCode>(error != 0 ? error : EIO));
        return false;
    }
    // The rename itself is durable only when the folder is.
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

ProfileDocument ProfileDocument::Parse(std::string_view text) {
    // A file saved as UTF-16 ("Unicode") is read as the system's profile functions read it.
    if (StartsWithUtf16LeMark(text)) {
        return Parse(Utf16LeToUtf8(text.substr(kUtf16LeByteOrderMark.size())));
    }
    ProfileDocument document;
    text = SkipBom(text);
    Section* current = nullptr;
    LineCursor lines(text);
    for (Line line; lines.Next(&line);) {
        const LineInfo info = ClassifyLine(text.substr(line.begin, line.end - line.begin));
        if (info.kind == LineKind::Section) {
            document.sections_.push_back({std::string(info.name), {}});
            current = &document.sections_.back();
        } else if (info.kind == LineKind::Key && current != nullptr) {
            current->entries.push_back({std::string(info.name), std::string(Unquote(info.value))});
        }
    }
    return document;
}

bool ProfileDocument::Lookup(std::string_view section, std::string_view key,
                             std::string* value) const {
    section = Trim(section);
    key = Trim(key);
    for (const Section& candidate : sections_) {
        if (!AsciiEqualsNoCase(candidate.name, section)) {
            continue;
        }
        // Only the first section of that name counts, as for the system's functions.
        for (const Entry& entry : candidate.entries) {
            if (AsciiEqualsNoCase(entry.key, key)) {
                if (value != nullptr) {
                    *value = entry.value;
                }
                return true;
            }
        }
        return false;
    }
    return false;
}

std::vector<std::string> ProfileDocument::SectionNames() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section& section : sections_) {
        names.push_back(section.name);
    }
    return names;
}

std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultValue, const std::string& path) {
    std::string content;
    int error = 0;
    std::string value;
    if (ReadWholeFile(ResolvePathCase(path), &content, &error) &&
        ProfileDocument::Parse(content).Lookup(section, key, &value)) {
        return value;
    }
    if (error != 0) {
        SetLastError(static_cast<ErrorCode>(error));
    }
    // The system cuts trailing blanks off the default.
    while (!defaultValue.empty() && IsBlank(defaultValue.back())) {
        defaultValue.remove_suffix(1);
    }
    return std::string(defaultValue);
}

int GetProfileInt(std::string_view section, std::string_view key, int defaultValue,
                  const std::string& path) {
    std::string content;
    int error = 0;
    std::string value;
    if (!ReadWholeFile(ResolvePathCase(path), &content, &error) ||
        !ProfileDocument::Parse(content).Lookup(section, key, &value) || value.empty()) {
        return defaultValue;
    }
    return LeadingDecimal32(value);
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& path) {
    section = Trim(section);
    key = Trim(key);
    // Names and values that would change the file's structure (a new line, a key that reads as a
    // section or a comment) are refused rather than written.
    if (section.empty() || key.empty() || HasLineBreakOrNul(section) || HasLineBreakOrNul(key) ||
        HasLineBreakOrNul(value) || key.find('=') != std::string_view::npos || key.front() == '[' ||
        key.front() == ';' || path.empty()) {
        SetLastError(EINVAL);
        return false;
    }

    std::lock_guard lock(WriteMutex());

    // An existing file is found whatever the case of its name; a new one gets the name as given.
    std::string target = ResolvePathCase(path);
    // Write through a symbolic link to its target instead of replacing the link.
    struct stat info {};
    if (lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char* resolved = realpath(target.c_str(), nullptr);
        if (resolved == nullptr) {
            SetLastError(static_cast<ErrorCode>(errno));
            return false;
        }
        target = resolved;
        std::free(resolved);
    }

    std::string content;
    int error = 0;
    const bool exists = ReadWholeFile(target, &content, &error);
    if (!exists && error != ENOENT) {
        SetLastError(static_cast<ErrorCode>(error));
        return false;
    }
    struct stat oldInfo {};
    const bool haveOldInfo = exists && stat(target.c_str(), &oldInfo) == 0;
    // A UTF-16 file is edited as text and stays UTF-16.
    const bool wide = StartsWithUtf16LeMark(content);
    if (wide) {
        content = Utf16LeToUtf8(std::string_view(content).substr(kUtf16LeByteOrderMark.size()));
    }

    const std::string_view text = content;
    const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::size_t bodyStart = SkipBom(text).data() - text.data();
    LineCursor lines(text.substr(bodyStart));
    const std::string entry = std::string(key) + "=" + std::string(value);

    std::string result;
    bool inSection = false;
    bool done = false;
    std::size_t insertAt = std::string::npos; // after the last key line of the section
    std::size_t replaceBegin = 0;
    std::size_t replaceEnd = 0;
    std::string_view existingKey;
    for (Line line; lines.Next(&line);) {
        const std::size_t begin = bodyStart + line.begin;
        const std::size_t end = bodyStart + line.end;
        const std::size_t next = bodyStart + line.next;
        const LineInfo info = ClassifyLine(text.substr(begin, end - begin));
        if (info.kind == LineKind::Section) {
            if (inSection) {
                break;
            }
            if (insertAt == std::string::npos && AsciiEqualsNoCase(info.name, section)) {
                inSection = true;
                insertAt = next;
            }
        } else if (inSection && info.kind == LineKind::Key) {
            if (AsciiEqualsNoCase(info.name, key)) {
                replaceBegin = begin;
                replaceEnd = end;
                existingKey = info.name;
                done = true;
                break;
            }
            insertAt = next;
        }
    }

    if (done) {
        // The key keeps the spelling it has in the file.
        result.append(text.substr(0, replaceBegin));
        result.append(existingKey).append("=").append(value);
        result.append(text.substr(replaceEnd));
    } else if (insertAt != std::string::npos) {
        result.append(text.substr(0, insertAt));
        const bool brokenLine =
            insertAt > 0 && text[insertAt - 1] != '\n' && text[insertAt - 1] != '\r';
        if (brokenLine) {
            result.append(eol);
        }
        result.append(entry);
        result.append(eol);
        result.append(text.substr(insertAt));
    } else {
        result.append(text);
        if (!result.empty() && result.back() != '\n' && result.back() != '\r') {
            result.append(eol);
        }
        if (result.size() > bodyStart) {
            result.append(eol);
        }
        result.append("[").append(section).append("]").append(eol);
        result.append(entry).append(eol);
    }
    if (wide) {
        result = std::string(kUtf16LeByteOrderMark) + Utf8ToUtf16Le(result);
    }
    return ReplaceFile(target, result, haveOldInfo ? &oldInfo : nullptr);
}

} // namespace platform
