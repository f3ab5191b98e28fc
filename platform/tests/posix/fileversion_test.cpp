/*
 * Checks platform::GetFileVersion against this test program, a separate probe program, small ELF
 * files built by hand, and copies of the probe that are cut short or have bits flipped. BuildElf
 * turns an ElfLayout into file bytes through ElfWriter and AppendNote, and the table test changes
 * one layout field per case. A case expects a version only when the note it writes is well formed.
 * Scratch gives every damaged copy a fresh file name, and the fuzz loops only need every call to
 * return.
 */
#include "platform/fileversion.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configuredversion.h"
#include "platform/folders.h"
#include "testsupport/testsupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Compares field by field, so a failure names the one part that differs.
void ExpectVersion(const platform::FileVersion& actual, const platform::FileVersion& expected) {
    EXPECT_EQ(actual.major, expected.major);
    EXPECT_EQ(actual.minor, expected.minor);
    EXPECT_EQ(actual.build, expected.build);
    EXPECT_EQ(actual.revision, expected.revision);
}

// The helper fails the test when the file cannot be read; the text is then copied into a byte
// vector.
Bytes ReadBytes(const std::string& path) {
    const std::string text = testsupport::ReadFileOrFail(path);
    return Bytes(text.begin(), text.end());
}

// Writes only the first length bytes, which lets callers write truncated prefixes; length must not
// exceed bytes.size().
void WriteBytes(const std::string& path, const Bytes& bytes, std::size_t length) {
    testsupport::WriteFileOrFail(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
}

// Each damaged copy gets a new file: rewriting one file in place makes the file system flush it on
// every close, which costs far more than the test itself.
class Scratch {
public:
    // Only one copy exists at a time: the previous file is deleted before the next numbered name
    // is built.
    std::string Write(const Bytes& bytes, std::size_t length) {
        std::filesystem::remove(path_);
        path_ = dir_ / ("copy" + std::to_string(next_++));
        WriteBytes(path_, bytes, length);
        return path_;
    }

private:
    testsupport::TempDir dir_;
    std::string path_;
    // Appended to "copy" so that no name is used twice within one Scratch.
    int next_ = 0;
};

// A small ELF file written by hand: header, one program header, a note area, and two section
// headers (the null one and the note section).
struct ElfLayout {
    // Chooses the ELF64 header sizes and 8-byte words, or the ELF32 sizes and 4-byte words.
    bool is64 = true;
    // Changes only the identification byte; ElfWriter still writes every field little-endian.
    bool bigEndian = false;
    bool noteSegment = true; // a PT_NOTE program header (else PT_LOAD)
    bool noteSection = true; // a SHT_NOTE section header (else SHT_PROGBITS)
    // Six bytes with the terminating NUL, because the note's name size counts it.
    std::string name = std::string("Quarn\0", 6);
    std::uint32_t type = 1;
    // The version parts in major, minor, build, revision order, matching the {4, 2, 300, 65535}
    // that the table test expects.
    std::vector<std::uint32_t> desc = {4, 2, 300, 65535};
    bool otherNoteFirst = false; // a foreign note before the version note
};

// Appends values low byte first, whatever the layout's bigEndian says; Word writes 8 bytes for
// ELF64 and 4 for ELF32.
class ElfWriter {
public:
    explicit ElfWriter(bool is64) : is64_(is64) {}
    Bytes& Data() { return data_; }
    void U8(unsigned v) { data_.push_back(static_cast<unsigned char>(v)); }
    void U16(unsigned v) {
        U8(v & 0xFF);
        U8((v >> 8) & 0xFF);
    }
    void U32(std::uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v));
        U32(static_cast<std::uint32_t>(v >> 32));
    }
    void Word(std::uint64_t v) { is64_ ? U64(v) : U32(static_cast<std::uint32_t>(v)); }
    // resize would cut data if size were smaller, but every caller passes a size at least as large
    // as the data.
    void PadTo(std::size_t size) { data_.resize(size, 0); }

private:
    bool is64_;
    Bytes data_;
};

// Writes one note: name size, description size in bytes, type, then the name padded to a multiple
// of 4, then the description words. For "Quarn\0" the name ends at 18 and is padded to 20, so with
// four words the note is 36 bytes.
void AppendNote(ElfWriter* w, const std::string& name, std::uint32_t type,
                const std::vector<std::uint32_t>& desc) {
    w->U32(static_cast<std::uint32_t>(name.size()));
    w->U32(static_cast<std::uint32_t>(desc.size() * 4));
    w->U32(type);
    for (const char c : name) {
        w->U8(static_cast<unsigned char>(c));
    }
    // Padding is counted from the start of the notes buffer; noteOffset is 120 or 84, both
    // multiples of 4, so the description is aligned in the file too.
    w->PadTo((w->Data().size() + 3) / 4 * 4);
    for (const std::uint32_t part : desc) {
        w->U32(part);
    }
}

// Places the ELF header at 0, the single program header right after it, the notes at noteOffset
// and the section headers at the next multiple of 8. Default ELF64: notes at 64 + 56 = 120, 36
// bytes long, section headers at (120 + 36 + 7) / 8 * 8 = 160, and the file is 288 bytes. ELF32:
// notes at 84, section headers at 120, 200 bytes.
Bytes BuildElf(const ElfLayout& layout) {
    ElfWriter w(layout.is64);
    const std::size_t headerSize = layout.is64 ? 64 : 52;
    const std::size_t phSize = layout.is64 ? 56 : 32;
    const std::size_t shSize = layout.is64 ? 64 : 40;
    const std::size_t noteOffset = headerSize + phSize;

    ElfWriter notes(layout.is64);
    if (layout.otherNoteFirst) {
        AppendNote(&notes, std::string("GNU\0", 4), 3, {0x11111111, 0x22222222, 0x33333333});
    }
    AppendNote(&notes, layout.name, layout.type, layout.desc);
    const std::size_t noteSize = notes.Data().size();
    const std::size_t shOffset = (noteOffset + noteSize + 7) / 8 * 8;

    // Identification, then the header fields in order.
    for (const unsigned c : {0x7Fu, unsigned('E'), unsigned('L'), unsigned('F')}) {
        w.U8(c);
    }
    // Class byte: 2 for 64-bit, 1 for 32-bit; then the data encoding byte and the identification
    // version.
    w.U8(layout.is64 ? 2 : 1);
    w.U8(layout.bigEndian ? 2 : 1);
    w.U8(1);
    // Zero-fills the rest of the 16-byte identification.
    w.PadTo(16);
    w.U16(2);                    // e_type: executable
    w.U16(layout.is64 ? 62 : 3); // e_machine
    w.U32(1);                    // e_version
    w.Word(0);                   // e_entry
    w.Word(headerSize);          // e_phoff
    w.Word(shOffset);            // e_shoff
    w.U32(0);                    // e_flags
    w.U16(headerSize);           // e_ehsize
    w.U16(phSize);               // e_phentsize
    w.U16(1);                    // e_phnum
    w.U16(shSize);               // e_shentsize
    w.U16(2);                    // e_shnum
    w.U16(0);                    // e_shstrndx
    // Program header.
    w.U32(layout.noteSegment ? 4 : 1);
    // ELF64 puts p_flags right after p_type, ELF32 puts it after p_memsz, so it is written in one
    // of two places.
    if (layout.is64) {
        w.U32(4); // p_flags
    }
    w.Word(noteOffset); // p_offset
    w.Word(0);          // p_vaddr
    w.Word(0);          // p_paddr
    w.Word(noteSize);   // p_filesz
    w.Word(noteSize);   // p_memsz
    if (!layout.is64) {
        w.U32(4); // p_flags
    }
    w.Word(4); // p_align
    // Notes, then the section headers.
    w.Data().insert(w.Data().end(), notes.Data().begin(), notes.Data().end());
    // Zero bytes from shOffset to shOffset + shSize form the null section header; the note section
    // header follows.
    w.PadTo(shOffset + shSize); // the null section header
    w.U32(0);                   // sh_name
    // sh_type 7 is SHT_NOTE and 1 is SHT_PROGBITS.
    w.U32(layout.noteSection ? 7 : 1);
    w.Word(2); // sh_flags
    w.Word(0); // sh_addr
    w.Word(noteOffset);
    w.Word(noteSize);
    w.U32(0);  // sh_link
    w.U32(0);  // sh_info
    w.Word(4); // sh_addralign
    w.Word(0); // sh_entsize
    return w.Data();
}

// Both the running test binary and the probe program must carry the version that ConfiguredVersion
// returns.
TEST(GetFileVersion, ThisProgramCarriesTheConfiguredVersion) {
    platform::FileVersion version;
    ASSERT_TRUE(platform::GetFileVersion(platform::ModulePath(), &version));
    ExpectVersion(version, ConfiguredVersion());
    platform::FileVersion probe;
    ASSERT_TRUE(platform::GetFileVersion(QUARN_VERSION_PROBE_PROGRAM, &probe));
    ExpectVersion(probe, ConfiguredVersion());
}

TEST(GetFileVersion, ReadsHandWrittenElfFiles) {
    struct Case {
        const char* name;
        ElfLayout layout;
        bool found;
    };
    // Starts from a default layout and applies one change, so each case differs from the default
    // in just the fields it names.
    auto layout = [](auto change) {
        ElfLayout s;
        change(s);
        return s;
    };
    // The version is expected only with a note segment or section, the little-endian mark, the
    // exact name with its NUL, type 1, and exactly four parts each below 65536.
    const Case cases[] = {
        {"ELF64, segment and section", ElfLayout{}, true},
        {"ELF32, segment and section", layout([](ElfLayout& s) { s.is64 = false; }), true},
        {"ELF64, segment only", layout([](ElfLayout& s) { s.noteSection = false; }), true},
        {"ELF64, section only", layout([](ElfLayout& s) { s.noteSegment = false; }), true},
        {"ELF32, section only", layout([](ElfLayout& s) {
             s.is64 = false;
             s.noteSegment = false;
         }),
         true},
        {"after a foreign note", layout([](ElfLayout& s) { s.otherNoteFirst = true; }), true},
        {"ELF32 after a foreign note", layout([](ElfLayout& s) {
             s.is64 = false;
             s.otherNoteFirst = true;
         }),
         true},
        {"no note area", layout([](ElfLayout& s) {
             s.noteSegment = false;
             s.noteSection = false;
         }),
         false},
        {"big-endian", layout([](ElfLayout& s) { s.bigEndian = true; }), false},
        {"other name", layout([](ElfLayout& s) { s.name = std::string("Quarx\0", 6); }), false},
        {"name without NUL", layout([](ElfLayout& s) { s.name = "Quarn"; }), false},
        {"other type", layout([](ElfLayout& s) { s.type = 2; }), false},
        {"three parts", layout([](ElfLayout& s) {
             s.desc = {4, 2, 300};
         }),
         false},
        {"five parts", layout([](ElfLayout& s) {
             s.desc = {4, 2, 300, 1, 1};
         }),
         false},
        {"part beyond 16 bits", layout([](ElfLayout& s) {
             s.desc = {4, 2, 65536, 1};
         }),
         false},
        {"ELF32 part beyond 16 bits", layout([](ElfLayout& s) {
             s.is64 = false;
             // A part with only the high bit set, tried in the 32-bit layout.
             s.desc = {0x80000000u, 0, 0, 0};
         }),
         false},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes elf = BuildElf(c.layout);
        // Every case overwrites the same file in the temporary folder.
        WriteBytes(dir / "file", elf, elf.size());
        platform::FileVersion version;
        EXPECT_EQ(platform::GetFileVersion(dir / "file", &version), c.found);
        if (c.found) {
            // Every case that expects a version keeps the default description words.
            ExpectVersion(version, {4, 2, 300, 65535});
        }
    }
}

// None of these paths is an ELF program: empty, text, a bare magic, a PE stub, a missing path, a
// directory and a device.
TEST(GetFileVersion, FailsForWhatIsNoProgram) {
    testsupport::TempDir dir;
    testsupport::WriteFileOrFail(dir / "empty", "");
    testsupport::WriteFileOrFail(dir / "text", "[S]\nk=v\n");
    // The literal is split because "\x7FELF" would read E as another hex digit of the escape.
    testsupport::WriteFileOrFail(dir / "magic only", "\x7F"
                                                     "ELF");
    testsupport::WriteFileOrFail(dir / "pe", "MZ" + std::string(200, '\0'));
    for (const std::string& path : {dir / "empty", dir / "text", dir / "magic only", dir / "pe",
                                    dir / "missing", dir.Path(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // Preset so that any write made by a failing call shows up in ExpectVersion.
        platform::FileVersion version{1, 2, 3, 4};
        EXPECT_FALSE(platform::GetFileVersion(path, &version));
        ExpectVersion(version, {1, 2, 3, 4}); // untouched on failure
    }
}

TEST(GetFileVersion, TruncatedProgramNeverCrashes) {
    const Bytes program = ReadBytes(QUARN_VERSION_PROBE_PROGRAM);
    ASSERT_GT(program.size(), 1000u);
    Scratch scratch;
    const platform::FileVersion expected = ConfiguredVersion();
    // Every length within the headers, then every 7th byte of the rest.
    for (std::size_t length = 0; length < program.size(); length += length < 1024 ? 1 : 7) {
        const std::string path = scratch.Write(program, length);
        platform::FileVersion version;
        // A prefix long enough to hold the note may still yield a version, and then it must be the
        // right one.
        if (platform::GetFileVersion(path, &version)) {
            ExpectVersion(version, expected);
        }
        // Below 64 bytes not even an ELF64 header fits, so the call must fail.
        if (length < 64) {
            EXPECT_FALSE(platform::GetFileVersion(path, &version)) << length;
        }
    }
}

TEST(GetFileVersion, DamagedProgramNeverCrashes) {
    const Bytes program = ReadBytes(QUARN_VERSION_PROBE_PROGRAM);
    const Bytes handWritten32 = BuildElf([] {
        ElfLayout s;
        s.is64 = false;
        return s;
    }());
    Scratch scratch;
    // A fixed seed makes the same damage happen on every run.
    std::mt19937 random(4022);
    int found = 0;
    for (const Bytes* original : {&program, &handWritten32}) {
        for (int round = 0; round < 1500; ++round) {
            Bytes damaged = *original;
            // Between 1 and 8 single-bit flips per copy.
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i) {
                // Half of the damage goes to the headers, where it matters most.
                const std::size_t span =
                    random() % 2 ? damaged.size() : std::min<std::size_t>(damaged.size(), 256);
                damaged[random() % span] ^= static_cast<unsigned char>(1u << (random() % 8));
            }
            // Now and then a whole field of ones, which makes sizes and offsets huge.
            if (round % 5 == 0) {
                // Needs files longer than 8 bytes; the hand-written ELF32 file is 200 bytes.
                const std::size_t at = random() % (damaged.size() - 8);
                std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), 8, 0xFF);
            }
            platform::FileVersion version;
            // Only counts results; the test fails if a call crashes.
            found +=
                platform::GetFileVersion(scratch.Write(damaged, damaged.size()), &version) ? 1 : 0;
        }
    }
    // Most damage misses the headers and the note: the reader still finds the version.
    EXPECT_GT(found, 0);
}

} // namespace
