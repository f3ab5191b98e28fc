#include "platform/testing/programversion.h"

#include <cstdint>
#include <fstream>
#include <vector>

namespace platform::testing {

namespace {

class LittleEndianWriter {
public:
    void U8(unsigned value) { bytes_.push_back(static_cast<char>(value & 0xFF)); }
    void U16(unsigned value) {
        U8(value);
        U8(value >> 8);
    }
    void U32(std::uint32_t value) {
        U16(value & 0xFFFF);
        U16(value >> 16);
    }
    void U64(std::uint64_t value) {
        U32(static_cast<std::uint32_t>(value));
        U32(static_cast<std::uint32_t>(value >> 32));
    }
    void Text(const char* text, std::size_t size) {
        bytes_.insert(bytes_.end(), text, text + size);
    }
    const std::vector<char>& Bytes() const { return bytes_; }

private:
    std::vector<char> bytes_;
};

} // namespace

// An ELF64 file of one note segment: the version note the build links into every program (name
// "Quarn", type 1, the four parts as 32-bit words).
bool WriteProgramWithVersion(const std::string& path, const FileVersion& version,
                             std::string* why) {
    constexpr std::uint64_t kHeaderSize = 64;
    constexpr std::uint64_t kProgramHeaderSize = 56;
    constexpr std::uint64_t kNoteOffset = kHeaderSize + kProgramHeaderSize;
    constexpr std::uint64_t kNoteSize = 12 + 8 + 16;
    LittleEndianWriter w;
    w.Text("\x7F"
           "ELF",
           4);
    w.U8(2); // 64-bit
    w.U8(1); // little-endian
    w.U8(1); // ELF version
    for (int i = 7; i < 16; ++i) {
        w.U8(0);
    }
    w.U16(2);  // executable
    w.U16(62); // x86-64
    w.U32(1);
    w.U64(0);           // entry
    w.U64(kHeaderSize); // program headers
    w.U64(0);           // no section headers
    w.U32(0);
    w.U16(kHeaderSize);
    w.U16(kProgramHeaderSize);
    w.U16(1);
    w.U16(64);
    w.U16(0);
    w.U16(0);
    w.U32(4); // PT_NOTE
    w.U32(4); // readable
    w.U64(kNoteOffset);
    w.U64(0);
    w.U64(0);
    w.U64(kNoteSize);
    w.U64(kNoteSize);
    w.U64(4);
    w.U32(6);  // name size
    w.U32(16); // descriptor size
    w.U32(1);  // type
    w.Text("Quarn\0\0\0", 8);
    for (const std::uint16_t part :
         {version.major, version.minor, version.build, version.revision}) {
        w.U32(part);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(w.Bytes().data(), static_cast<std::streamsize>(w.Bytes().size()));
    out.close();
    if (!out) {
        if (why != nullptr) {
            *why = "cannot write " + path;
        }
        return false;
    }
    return true;
}

} // namespace platform::testing
