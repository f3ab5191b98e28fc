/*
 * Reads a four-part version number from the notes of a little-endian ELF file without loading the
 * file. GetFileVersion opens the path and wraps the descriptor in a Reader, which only does
 * positional reads checked against the file size. FindVersion has ReadLayout parse the ELF header
 * into two header tables. CollectNoteAreas then gathers note areas from the program headers first
 * and the section headers after. FindVersionNote walks each area for a note with the expected
 * type, name and 16-byte descriptor, and the first match wins. Caps on header count, area size and
 * total bytes read bound the work on any file.
 */
#include "platform/fileversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"

namespace platform {

namespace {

// ELF constants (elf.h spells them the same way).
constexpr unsigned char kElfClass32 = 1;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kElfDataLsb = 1;
constexpr std::uint32_t kPtNote = 4;
constexpr std::uint32_t kShtNote = 7;
constexpr std::uint16_t kPnXnum = 0xFFFF;

constexpr std::uint32_t kVersionNoteType = 1;
constexpr char kVersionNoteName[] = "Quarn"; // with its NUL: 6 bytes

// Limits that keep a hostile file from costing much: no real program has more headers, and the
// version note lives in a small note area.
constexpr std::uint64_t kMaxHeaders = 65536;
constexpr std::uint64_t kMaxNoteArea = 1u << 20;
// Caps the sum over all areas, so at most 16 areas of the full 1 MiB are ever read.
constexpr std::uint64_t kMaxNoteBytesTotal = 16u << 20;

// Does not own the descriptor. Because every read is checked against the size taken at open, a
// file that shrinks afterwards makes Read fail instead of returning short data.
class Reader {
public:
    explicit Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t Size() const { return size_; }

    // Reads exactly `length` bytes at `offset`, which must lie inside the file.
    bool Read(std::uint64_t offset, std::uint64_t length, void* buffer) const {
        // Written as a difference so nothing can wrap: offset 10 with length near 2^64 would wrap
        // to a small sum if the two were added.
        if (offset > size_ || length > size_ - offset) {
            return false;
        }
        auto* out = static_cast<unsigned char*>(buffer);
        while (length > 0) {
            // pread leaves the file position alone, so reads need no seek; a return of 0 (end of
            // file before `length` bytes) fails the read below.
            const ssize_t got = pread(fd_, out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            out += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

std::uint16_t Le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t Le64(const unsigned char* p) {
    // The low 32-bit word comes first, matching the little-endian encoding that ReadLayout insists
    // on.
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

// Where a table of headers lies and how its entries are laid out.
struct Table {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    std::uint64_t entrySize = 0;
};

// align only selects padding in FindVersion: 8 gives 8-byte padding, and any other value gives 4.
struct NoteArea {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t align = 4;
};

struct ElfLayout {
    bool is64 = false;
    Table programHeaders;
    Table sectionHeaders;
};

// align must be nonzero; callers pass only 4 or 8. For example, AlignUp(6, 4) = 8 and AlignUp(8,
// 4) = 8.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t align) {
    return (value + align - 1) / align * align;
}

bool ReadLayout(const Reader& file, ElfLayout* layout) {
    unsigned char header[64] = {};
    // Reading only 52 bytes first keeps a valid 32-bit file shorter than 64 bytes from being
    // refused; the 64-bit class rereads all 64 bytes.
    if (!file.Read(0, 52, header)) { // the ELF32 header is the smaller one
        return false;
    }
    // Beyond the magic bytes, byte 5 must mark little-endian data, because the Le helpers decode
    // nothing else.
    if (std::memcmp(header,
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        header[5] != kElfDataLsb) {
        return false;
    }
    if (header[4] == kElfClass32) {
        layout->is64 = false;
        // Each Table is {offset, count, entrySize}, read at fixed header positions; for 32-bit
        // files these are bytes 28, 44 and 42.
        layout->programHeaders = {Le32(header + 28), Le16(header + 44), Le16(header + 42)};
        layout->sectionHeaders = {Le32(header + 32), Le16(header + 48), Le16(header + 46)};
    } else if (header[4] == kElfClass64) {
        if (!file.Read(0, 64, header)) {
            return false;
        }
        layout->is64 = true;
        layout->programHeaders = {Le64(header + 32), Le16(header + 56), Le16(header + 54)};
        layout->sectionHeaders = {Le64(header + 40), Le16(header + 60), Le16(header + 58)};
    } else {
        return false;
    }
    // Files with very many headers keep the true counts in the first section header.
    const bool xnumPrograms = layout->programHeaders.count == kPnXnum;
    const bool xnumSections =
        layout->sectionHeaders.count == 0 && layout->sectionHeaders.offset != 0;
    if (xnumPrograms || xnumSections) {
        const std::uint64_t minSize = layout->is64 ? 64 : 40;
        unsigned char first[64] = {};
        if (layout->sectionHeaders.entrySize >= minSize &&
            file.Read(layout->sectionHeaders.offset, minSize, first)) {
            if (xnumSections) {
                layout->sectionHeaders.count = layout->is64 ? Le64(first + 32) : Le32(first + 20);
            }
            if (xnumPrograms) {
                layout->programHeaders.count = layout->is64 ? Le32(first + 44) : Le32(first + 28);
            }
        } else {
            if (xnumSections) {
                layout->sectionHeaders.count = 0;
            }
            if (xnumPrograms) {
                layout->programHeaders.count = 0;
            }
        }
    }
    return true;
}

// Reads a header table, or nothing when it does not fit the file.
bool ReadTable(const Reader& file, const Table& table, std::uint64_t minEntrySize,
               std::vector<unsigned char>* bytes) {
    // No table at all: the caller simply gets no areas from this kind of header.
    if (table.count == 0 || table.offset == 0) {
        return false;
    }
    // The minimum entry size keeps the field offsets used by CollectNoteAreas inside each entry.
    // The caps bound the buffer at 65536 × 1024 bytes, so the product below cannot overflow.
    if (table.count > kMaxHeaders || table.entrySize < minEntrySize || table.entrySize > 1024) {
        return false;
    }
    const std::uint64_t length = table.count * table.entrySize;
    if (table.offset > file.Size() || length > file.Size() - table.offset) {
        return false;
    }
    bytes->resize(length);
    return file.Read(table.offset, length, bytes->data());
}

// A note section lying inside a note segment is listed twice, once per table; FindVersion then
// reads it again.
void CollectNoteAreas(const Reader& file, const ElfLayout& layout, std::vector<NoteArea>* areas) {
    std::vector<unsigned char> table;
    if (ReadTable(file, layout.programHeaders, layout.is64 ? 56 : 32, &table)) {
        for (std::uint64_t i = 0; i < layout.programHeaders.count; ++i) {
            const unsigned char* p = table.data() + i * layout.programHeaders.entrySize;
            if (Le32(p) != kPtNote) {
                continue;
            }
            if (layout.is64) {
                // Offset, file size and alignment sit at bytes 8, 32 and 48 of a 64-bit program
                // header and at bytes 4, 16 and 28 of a 32-bit one.
                areas->push_back({Le64(p + 8), Le64(p + 32), Le64(p + 48)});
            } else {
                areas->push_back({Le32(p + 4), Le32(p + 16), Le32(p + 28)});
            }
        }
    }
    // Section headers as well: object files and some tools leave notes outside any segment.
    if (ReadTable(file, layout.sectionHeaders, layout.is64 ? 64 : 40, &table)) {
        for (std::uint64_t i = 0; i < layout.sectionHeaders.count; ++i) {
            const unsigned char* p = table.data() + i * layout.sectionHeaders.entrySize;
            if (Le32(p + 4) != kShtNote) {
                continue;
            }
            if (layout.is64) {
                // In section headers they sit at bytes 24, 32 and 48 (64-bit) or 16, 20 and 32
                // (32-bit).
                areas->push_back({Le64(p + 24), Le64(p + 32), Le64(p + 48)});
            } else {
                areas->push_back({Le32(p + 16), Le32(p + 20), Le32(p + 32)});
            }
        }
    }
}

// Walks the notes of one area; true when it holds a valid version note.
bool FindVersionNote(const std::vector<unsigned char>& area, std::uint64_t align,
                     FileVersion* version) {
    std::uint64_t pos = 0;
    const std::uint64_t size = area.size();
    // Each note has a 12-byte header, then a name padded to align, then the descriptor. With name
    // size 6 and align 4, a note at pos 0 has its descriptor at 12 + 8 = 20, and a 16-byte
    // descriptor puts the next note at 36.
    while (size - pos >= 12) {
        const unsigned char* header = area.data() + pos;
        const std::uint64_t nameSize = Le32(header);
        const std::uint64_t descSize = Le32(header + 4);
        const std::uint32_t type = Le32(header + 8);
        const std::uint64_t nameAt = pos + 12;
        const std::uint64_t descAt = nameAt + AlignUp(nameSize, align);
        if (descAt > size || descSize > size - descAt) {
            return false; // a note that runs past its area ends the walk
        }
        if (type == kVersionNoteType && nameSize == sizeof(kVersionNoteName) && descSize == 16 &&
            std::memcmp(area.data() + nameAt, kVersionNoteName, sizeof(kVersionNoteName)) == 0) {
            std::uint32_t parts[4];
            bool fits = true;
            for (int i = 0; i < 4; ++i) {
                parts[i] = Le32(area.data() + descAt + 4 * i);
                // Every part must fit in 16 bits; a note with a larger part is passed over and the
                // walk continues.
                fits = fits && parts[i] <= 0xFFFF;
            }
            if (fits) {
                version->major = static_cast<std::uint16_t>(parts[0]);
                version->minor = static_cast<std::uint16_t>(parts[1]);
                version->build = static_cast<std::uint16_t>(parts[2]);
                version->revision = static_cast<std::uint16_t>(parts[3]);
                return true;
            }
        }
        // The padding of the last note may be missing.
        pos = std::min(size, descAt + AlignUp(descSize, align));
    }
    return false;
}

bool FindVersion(const Reader& file, FileVersion* version) {
    ElfLayout layout;
    if (!ReadLayout(file, &layout)) {
        return false;
    }
    std::vector<NoteArea> areas;
    CollectNoteAreas(file, layout, &areas);
    std::uint64_t budget = kMaxNoteBytesTotal;
    std::vector<unsigned char> bytes;
    for (const NoteArea& area : areas) {
        // An area that is too large for the remaining budget is skipped, but later smaller areas
        // may still be read.
        if (area.size < 12 || area.size > kMaxNoteArea || area.size > budget) {
            continue;
        }
        // The budget is spent before the read, so a failed read still counts against it.
        budget -= area.size;
        bytes.resize(area.size);
        if (!file.Read(area.offset, area.size, bytes.data())) {
            continue;
        }
        // Notes are padded to 4 bytes, or to 8 in areas aligned to 8 (the property notes).
        if (FindVersionNote(bytes, area.align == 8 ? 8 : 4, version)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool GetFileVersion(const std::string& path, FileVersion* version) {
    if (version == nullptr) {
        SetLastError(EINVAL);
        return false;
    }
    // O_NONBLOCK keeps a FIFO from blocking the open; the S_ISREG check below turns any
    // non-regular file into a plain not-found result.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        SetLastError(static_cast<ErrorCode>(errno));
        return false;
    }
    struct stat info {};
    bool found = false;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        FileVersion read;
        found = FindVersion(Reader(fd, static_cast<std::uint64_t>(info.st_size)), &read);
        // The caller's version is written only on success and left untouched otherwise.
        if (found) {
            *version = read;
        }
    }
    close(fd);
    // Every failure after a successful open reports ENODATA, including a non-regular file or a
    // failed read, instead of the errno of the call that failed.
    if (!found) {
        SetLastError(ENODATA);
    }
    return found;
}

} // namespace platform
