// The version file from arbitrary bytes: no crash, each id at most once,
// every value a byte run of the input without a line end, and the same
// answer whatever pieces the bytes come in. The first byte gives the size of
// the pieces (1 + its value modulo 17; the seeds start with a digit), the
// rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "version_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 17;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::vector<ctrlcfg::VersionValue> whole = ctrlcfg::ParseVersionFile(bytes);
    ctrlcfg::VersionFileParser parser;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        parser.Feed(bytes.substr(at, piece));
    }
    parser.Finish();
    const std::vector<ctrlcfg::VersionValue>& pieces = parser.Values();

    std::set<uint32_t> ids;
    if (pieces.size() != whole.size()) std::abort();
    for (size_t i = 0; i < whole.size(); ++i) {
        const ctrlcfg::VersionValue& v = whole[i];
        if (!ids.insert(v.id).second) std::abort();
        if (pieces[i].id != v.id || pieces[i].value != v.value) std::abort();
        if (v.value.find_first_of("\r\n") != std::string::npos) std::abort();
        if (bytes.find(v.value) == std::string_view::npos) std::abort();
    }
    return 0;
}
