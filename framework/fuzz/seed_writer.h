// The seed writers of the fuzz targets. Each target's writer defines
// WriteSeeds, which builds its seeds with the project's own code (the
// writers of its wire forms and files, its golden inputs) and hands each to
// the sink; the shared main writes them as files into the folder the build
// gives it, empty, so that they stay in step with the code that reads them.
// A writer is deterministic: the same code writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tarv_fuzz {

class SeedSink {
public:
    explicit SeedSink(std::string folder) : folder_(std::move(folder)) {}

    // One seed file. A name given twice, or a file that cannot be written,
    // fails the writer.
    void Add(const std::string& name, const std::vector<uint8_t>& bytes);
    void Add(const std::string& name, const std::string& bytes) {
        Add(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }

    // The writer cannot write the corpus it should (a seed it lacks).
    void Fail(const std::string& why);

    bool Failed() const { return failed_; }
    size_t Count() const { return names_.size(); }

private:
    std::string folder_;
    std::set<std::string> names_;
    bool failed_ = false;
};

// Defined by each target's writer.
void WriteSeeds(SeedSink& out);

// The text's UTF-16 units, little-endian, without a NUL.
inline std::vector<uint8_t> Utf16Le(const std::u16string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

// `head` followed by `body`: most targets read a first byte that chooses
// what the rest is.
inline std::vector<uint8_t> Prefixed(uint8_t head, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out{head};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace tarv_fuzz
