// Stand-in of the agent's signature-extractor library: judges a file by its
// last bytes (or as a test scripts it), keeps a call log and fails a chosen
// call on its k-th use.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <tarv/platform/file.h>
#include <tarv/platform/owners.h>
#include <tarv/standins/birqdsex_control.h>

namespace {

struct State {
    std::mutex lock;
    int32_t initResult = 1;
    bool nullExtractor = false;
    int32_t forced = -1;
    std::map<std::string, uint32_t> calls;     // made so far, by name
    std::map<std::string, uint32_t> failNth;   // by name
    std::u16string log;
    int32_t open = 0;
};
State& S() {
    // Ends with the library: a stand-in loaded only while it is used
    // starts afresh at each load and leaves nothing behind.
    static State state;
    return state;
}

// Counts the call and answers whether it is the one to fail.
bool Count(State& s, const std::string& call) {
    const uint32_t n = ++s.calls[call];
    auto it = s.failNth.find(call);
    return it != s.failNth.end() && it->second == n;
}

void Log(State& s, std::u16string_view line) {
    s.log.append(line);
    s.log.push_back(u'\n');
}

// Whether the file ends with the test signature: read whole, shared for
// reading only, as a verifier opens what it checks.
bool EndsSigned(const char16_t* path) {
    plat::ScopedHandle file(plat::CreateFileW(path, plat::kGenericRead, plat::kFileShareRead, plat::kOpenExisting, 0));
    if (!file) return false;
    std::string bytes;
    char buffer[4096];
    uint32_t n = 0;
    while (plat::ReadFile(file.get(), buffer, sizeof buffer, &n) && n > 0) bytes.append(buffer, n);
    const size_t k = sizeof kBirqdsexTestSignature - 1;
    return bytes.size() >= k && std::memcmp(bytes.data() + bytes.size() - k, kBirqdsexTestSignature, k) == 0;
}

class Extractor final : public IBirqSignExtractor {
public:
    void Reserved0() override {}
    int32_t ExtractSignature(const char16_t* path, void* output, uint32_t flags) override {
        int32_t forced;
        bool fail;
        {
            State& s = S();
            std::lock_guard<std::mutex> guard(s.lock);
            Log(s, std::u16string(u"Check ") + (path ? path : u"(null)"));
            fail = Count(s, "Check");
            forced = s.forced;
        }
        if (output != nullptr) std::memset(output, 0, kSignExtractorOutputSize);
        if (fail || path == nullptr || flags != 0) return 1;
        if (forced >= 0) return forced;
        return EndsSigned(path) ? 0 : 2;
    }
};
Extractor g_extractor;

}  // namespace

extern "C" {

BIRQDSEX_API int32_t BIRQDSEX_CDECL BIRQDSEX_InitLibrary(int32_t version) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    Log(s, u"InitLibrary " + std::u16string(1, char16_t(u'0' + (version & 7))));
    if (Count(s, "InitLibrary") || version != 1 || s.initResult == 0) return 0;
    ++s.open;
    return s.initResult;
}
BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_ReleaseLibrary() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    Log(s, u"ReleaseLibrary");
    --s.open;
}
BIRQDSEX_API IBirqSignExtractor* BIRQDSEX_CDECL BIRQDSEX_GetSignExtractor() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    Log(s, u"GetSignExtractor");
    if (Count(s, "GetSignExtractor") || s.nullExtractor) return nullptr;
    return &g_extractor;
}

BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_Test_Reset() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.initResult = 1;
    s.nullExtractor = false;
    s.forced = -1;
    s.calls.clear();
    s.failNth.clear();
    s.log.clear();
    s.open = 0;
}
BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_Test_SetInitResult(int32_t result) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().initResult = result;
}
BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_Test_SetNullExtractor(int32_t null) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().nullExtractor = null != 0;
}
BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_Test_ForceCheck(int32_t answer) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().forced = answer;
}
BIRQDSEX_API void BIRQDSEX_CDECL BIRQDSEX_Test_FailNthCall(const char* call, uint32_t k) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().failNth[call ? call : ""] = k;
}
BIRQDSEX_API uint32_t BIRQDSEX_CDECL BIRQDSEX_Test_Calls(char16_t* buffer, uint32_t size) {
    std::lock_guard<std::mutex> guard(S().lock);
    const std::u16string& log = S().log;
    if (buffer != nullptr && size > log.size()) {
        log.copy(buffer, log.size());
        buffer[log.size()] = 0;
    }
    return static_cast<uint32_t>(log.size() + 1);
}
BIRQDSEX_API int32_t BIRQDSEX_CDECL BIRQDSEX_Test_Open() {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().open;
}

}  // extern "C"
