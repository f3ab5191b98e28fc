// catalogbuilder: turns the UTF-8 catalog source into the compressed catalog image the programs
// embed.
//
//   catalogbuilder [--define NAME=VALUE]... <source> <image>
//
// Errors name the source file and line and end the build.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "catalogbuilder/catalogimage.h"
#include "catalogbuilder/catalogsource.h"

namespace {

// Exit status 2 marks wrong arguments, 1 any other failure.
int Usage() {
    std::fputs("usage: catalogbuilder [--define NAME=VALUE]... <source> <image>\n", stderr);
    return 2;
}

// Binary mode hands carriage returns to the parser, which strips them itself.
bool ReadWholeFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *content = buffer.str();
    // An empty file counts as success with empty content.
    return !in.bad();
}

// Writes beside the target and renames, so an interrupted build never leaves half an image that
// looks current.
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& data) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        // Closing before the check makes flush errors show up in the stream state.
        out.close();
        if (!out) {
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        // The temporary file is removed when the rename fails.
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> constants;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--define") {
            // "--define" needs a following argument, which is consumed even if it starts with
            // "--".
            if (i + 1 >= argc) {
                return Usage();
            }
            const std::string definition = argv[++i];
            const std::size_t equals = definition.find('=');
            // A name is required; "A=" defines A as the empty string, and a later definition of
            // the same name replaces the earlier one.
            if (equals == std::string::npos || equals == 0) {
                return Usage();
            }
            constants[definition.substr(0, equals)] = definition.substr(equals + 1);
        } else {
            // Every other argument, option-like or not, is counted as a path; anything but exactly
            // two ends in the usage message.
            paths.push_back(arg);
        }
    }
    if (paths.size() != 2) {
        return Usage();
    }
    const std::string& sourcePath = paths[0];
    const std::string& imagePath = paths[1];

    std::string content;
    if (!ReadWholeFile(sourcePath, &content)) {
        std::fprintf(stderr, "%s: error: cannot read the file\n", sourcePath.c_str());
        return 1;
    }
    std::vector<catalogbuilder::CatalogRecord> records;
    std::string error;
    if (!catalogbuilder::ParseCatalogSource(content, sourcePath, constants, &records, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // A source with only comments parses without error but yields no image.
    if (records.empty()) {
        std::fprintf(stderr, "%s: error: no records\n", sourcePath.c_str());
        return 1;
    }
    // records is moved because BuildCatalogImage takes its own vector to sort.
    const std::vector<std::uint8_t> image = catalogbuilder::BuildCatalogImage(std::move(records));
    std::vector<std::uint8_t> compressed;
    if (!catalogbuilder::CompressCatalogImage(image, &compressed, &error)) {
        std::fprintf(stderr, "catalogbuilder: error: compression failed: %s\n", error.c_str());
        return 1;
    }
    if (!WriteWholeFile(imagePath, compressed)) {
        std::fprintf(stderr, "%s: error: cannot write the file\n", imagePath.c_str());
        return 1;
    }
    return 0;
}
