// Stand-in of the agent's Office add-in probe: answers what a test set.
#include <atomic>

#include <tarv/standins/ofprobe_control.h>

namespace {
std::atomic<int32_t> g_answer{kOfprobeRequirementsMet};
std::atomic<uint32_t> g_calls{0};
}  // namespace

extern "C" {
OFPROBE_API int32_t OFPROBE_CDECL IFILTER_ComprobarInstalacionIfilters() {
    ++g_calls;
    return g_answer;
}
OFPROBE_API void OFPROBE_CDECL Ofprobe_Test_SetAnswer(int32_t answer) {
    g_answer = answer;
    g_calls = 0;
}
OFPROBE_API uint32_t OFPROBE_CDECL Ofprobe_Test_Calls() { return g_calls; }
}
