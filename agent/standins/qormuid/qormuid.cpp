// Stand-in of the agent's machine-id library: answers the machine id a test
// set and counts its calls.
#include <mutex>
#include <string>

#include <tarv/standins/qormuid_control.h>

namespace {
struct State {
    std::mutex lock;
    std::u16string muid = u"MUID-STANDIN-0001";
    bool hasMuid = true;
    int32_t initResult = 1;
    uint32_t inits = 0, releases = 0, gets = 0;
    int32_t open = 0;
};
// Destroyed with the library: only the loader's callers reach it.
State& S() {
    static State state;
    return state;
}
}  // namespace

extern "C" {

QORMUID_API int32_t QORMUID_CDECL qorMuid_InitLibrary(int32_t version) {
    std::lock_guard<std::mutex> guard(S().lock);
    ++S().inits;
    if (version != 1 || S().initResult == 0) return 0;
    ++S().open;
    return S().initResult;
}
QORMUID_API void QORMUID_CDECL qorMuid_ReleaseLibrary() {
    std::lock_guard<std::mutex> guard(S().lock);
    ++S().releases;
    --S().open;
}
QORMUID_API const char16_t* QORMUID_CDECL qorMuid_GetMuid() {
    std::lock_guard<std::mutex> guard(S().lock);
    ++S().gets;
    return S().hasMuid ? S().muid.c_str() : nullptr;
}
QORMUID_API int32_t QORMUID_CDECL qorMuid_IsThisMyMuid(const char16_t* muid) {
    std::lock_guard<std::mutex> guard(S().lock);
    return muid != nullptr && S().hasMuid && S().muid == muid;
}
QORMUID_API int32_t QORMUID_CDECL qorMuid_CalculateAndSetMuid() { return 1; }

QORMUID_API void QORMUID_CDECL QORMuid_Test_Set(const char16_t* muid, int32_t initResult) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().hasMuid = muid != nullptr;
    S().muid = muid ? muid : u"";
    S().initResult = initResult;
    S().inits = S().releases = S().gets = 0;
}
QORMUID_API uint32_t QORMUID_CDECL QORMuid_Test_InitCalls() { return S().inits; }
QORMUID_API uint32_t QORMUID_CDECL QORMuid_Test_ReleaseCalls() { return S().releases; }
QORMUID_API uint32_t QORMUID_CDECL QORMuid_Test_GetCalls() { return S().gets; }
QORMUID_API int32_t QORMUID_CDECL QORMuid_Test_Open() { return S().open; }

}  // extern "C"
