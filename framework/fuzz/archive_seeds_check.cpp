// The archive target's seeds, read as the target reads them: each object
// seed is an archive that reads whole as its type and writes back to the
// same bytes, each fields seed is that archive after its type name, and each
// hostile seed fails its read. `archive_seeds_check <folder>`.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <tarv/framework/message.h>

#include "archive_bytes.h"
#include "archive_names.h"

namespace {

std::vector<uint8_t> Expanded(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return tarv_fuzz::ExpandNames(raw.data(), raw.size());
}

// The problem with an object seed, or "".
std::string ObjectProblem(const std::vector<uint8_t>& bytes) {
    CTarvArchive a(CTarvFactory::GetInstance());
    if (!bytes.empty()) a.Write(bytes.data(), 1, static_cast<uint32_t>(bytes.size()));
    a.BeginRead();
    TarvPtr<ITarvSerializable> object(a.ReadObject());
    if (!object || a.Failed()) return "does not read";
    if (a.Remaining() != 0) return std::to_string(a.Remaining()) + " bytes left unread";
    if (tarv_fuzz::ObjectBytes(object.Get()) != bytes) return "writes back other bytes";
    return "";
}

bool HostileFails(const std::vector<uint8_t>& bytes) {
    CTarvArchive a(CTarvFactory::GetInstance());
    if (!bytes.empty()) a.Write(bytes.data(), 1, static_cast<uint32_t>(bytes.size()));
    a.BeginRead();
    TarvPtr<ITarvSerializable> object(a.ReadObject());
    return a.Failed();
}

bool StartsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    TarvRegisterFrameworkTypes();
    CTarvFactory::GetInstance()->Register(TarvTypeName::kMessageBase, &CTarvMessageBase::CreateInstance);

    std::map<std::string, std::vector<uint8_t>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        seeds[entry.path().filename().string()] = Expanded(entry.path());
    }
    int problems = 0;
    size_t objects = 0;
    auto problem = [&](const std::string& name, const std::string& what) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), what.c_str());
        ++problems;
    };
    for (const auto& [name, bytes] : seeds) {
        if (StartsWith(name, "object-")) {
            ++objects;
            const std::string what = ObjectProblem(bytes);
            if (!what.empty()) problem(name, what);
        } else if (StartsWith(name, "fields-")) {
            auto object = seeds.find("object-" + name.substr(7));
            if (object == seeds.end()) {
                problem(name, "no object seed of its type");
            } else if (object->second.size() <= bytes.size() ||
                       !std::equal(bytes.rbegin(), bytes.rend(), object->second.rbegin())) {
                problem(name, "is not its object seed after the type name");
            }
        } else if (StartsWith(name, "hostile-")) {
            if (!HostileFails(bytes)) problem(name, "reads without failing");
        } else {
            problem(name, "is no kind of seed this check knows");
        }
    }
    if (objects == 0) problem(argv[1], "holds no object seed");
    CTarvFactory::DestroyInstance();
    std::printf("%zu seeds, %d problems\n", seeds.size(), problems);
    return problems == 0 ? 0 : 1;
}
