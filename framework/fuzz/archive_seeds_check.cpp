// The archive target's seeds, read as the target reads them: each object
// seed is an archive that reads whole and writes back to the same bytes,
// every type the factory registers has one, each fields seed is its object
// seed after the type name, and each hostile seed fails its read.
// `archive_seeds_check <folder>`.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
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

// The problem with an object seed, or ""; `type` takes the name of the
// type it read as.
std::string ObjectProblem(const std::vector<uint8_t>& bytes, std::u16string* type) {
    CTarvArchive a(CTarvFactory::GetInstance());
    if (!bytes.empty()) a.Write(bytes.data(), 1, static_cast<uint32_t>(bytes.size()));
    a.BeginRead();
    TarvPtr<ITarvSerializable> object(a.ReadObject());
    if (!object || a.Failed()) return "does not read";
    *type = object->GetTypeName();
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
    std::set<std::u16string> types;
    auto problem = [&](const std::string& name, const std::string& what) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), what.c_str());
        ++problems;
    };
    for (const auto& [name, bytes] : seeds) {
        if (StartsWith(name, "object-")) {
            std::u16string type;
            const std::string what = ObjectProblem(bytes, &type);
            if (!what.empty()) problem(name, what);
            types.insert(type);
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
    uint32_t count = 0;
    const TarvFrameworkType* registered = TarvFrameworkTypes(&count);
    std::vector<std::u16string> names{TarvTypeName::kMessageBase};
    for (uint32_t k = 0; k < count; ++k) names.emplace_back(registered[k].name);
    for (const std::u16string& type : names) {
        if (types.count(type) == 0) problem(std::string(type.begin(), type.end()), "has no object seed");
    }
    CTarvFactory::DestroyInstance();
    std::printf("%zu seeds, %d problems\n", seeds.size(), problems);
    return problems == 0 ? 0 : 1;
}
