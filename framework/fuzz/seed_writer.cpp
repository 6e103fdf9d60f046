// The main of every seed writer: `<writer> <folder>` writes the target's
// seeds into the folder, which must exist.
#include "seed_writer.h"

#include <cstdio>

namespace tarv_fuzz {

void SeedSink::Add(const std::string& name, const std::vector<uint8_t>& bytes) {
    if (name.empty() || name.find('/') != std::string::npos || !names_.insert(name).second) {
        std::fprintf(stderr, "seed writer: the name \"%s\" is empty, a path or given twice\n", name.c_str());
        failed_ = true;
        return;
    }
    const std::string path = folder_ + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "seed writer: cannot create %s\n", path.c_str());
        failed_ = true;
        return;
    }
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "seed writer: cannot write %s\n", path.c_str());
        failed_ = true;
    }
}

void SeedSink::Fail(const std::string& why) {
    std::fprintf(stderr, "seed writer: %s\n", why.c_str());
    failed_ = true;
}

}  // namespace tarv_fuzz

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    tarv_fuzz::SeedSink sink(argv[1]);
    tarv_fuzz::WriteSeeds(sink);
    if (sink.Count() == 0) {
        std::fprintf(stderr, "seed writer: no seed written\n");
        return 1;
    }
    return sink.Failed() ? 1 : 0;
}
