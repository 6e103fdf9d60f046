// The one call log and failure injection every simulated port reports to,
// and the one Reset that empties every port.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "core.h"
#include "tarv/platform/sync.h"
#include "tarv/sim/calls.h"

namespace sim {
namespace detail {
namespace {

// Simulated ports report what they do through Call, which appends the call to one log, counts it
// and answers the failure a test injected for it, or nullopt when the port should go on. Tests
// arrange failures beforehand with FailCall and FailNthCall and read the log and the stray calls
// afterwards. Ports hand OnReset a hook while they load, and Reset runs those hooks before it
// empties the shared state. That state sits behind function-local statics, so a port can register
// before this file's own initialisers have run.
struct Failure {
    int64_t code;
    uint32_t remaining;  // 0: forever
    uint32_t nth;        // nonzero: only that call
};

struct Calls {
    std::vector<std::string> log;
    std::map<std::string, std::vector<Failure>> failures;
    // Counted by operation alone, whatever the detail; Call compares nth with this number.
    std::map<std::string, uint32_t> callCounts;
    std::vector<std::string> strays;
};

// Never destroyed: a module's detach at process exit still calls in after
// the exit handlers ran.
Calls& L() {
    static Calls* calls = new Calls;
    return *calls;
}

// Module threads may call in while a test thread does.
std::mutex& Lock() {
    static auto* lock = new std::mutex;  // never destroyed, as L()
    return *lock;
}

std::vector<void (*)()>& Hooks() {
    static auto* hooks = new std::vector<void (*)()>;
    return *hooks;
}

}  // namespace

std::string Utf8(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        // Each UTF-16 unit is encoded by itself: 0x00E9 takes the two-byte branch and gives C3 A9.
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return out;
}

std::u16string Lower(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

std::string GuidText(const plat::Guid& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

std::optional<int64_t> Call(const std::string& op, const std::string& detail, const std::string& attributes) {
    std::lock_guard<std::mutex> guard(Lock());
    Calls& s = L();
    // Without a detail the key is the bare operation, so no trailing space reaches the log or the
    // failure lookup.
    const std::string keyed = detail.empty() ? op : op + " " + detail;
    s.log.push_back(attributes.empty() ? keyed : keyed + " " + attributes);
    uint32_t count = ++s.callCounts[op];
    // The key with the detail comes first, so a failure injected for one file wins over one for
    // the whole operation.
    for (const std::string& key : {detail.empty() ? std::string() : keyed, op}) {
        if (key.empty()) continue;
        auto it = s.failures.find(key);
        if (it == s.failures.end()) continue;
        for (auto f = it->second.begin(); f != it->second.end(); ++f) {
            if (f->nth != 0) {
                if (f->nth == count) return f->code;
                continue;
            }
            int64_t code = f->code;
            // The code was copied out above because erase destroys the entry. With times 2, the
            // first call leaves 1 and the second removes the entry, so the third goes through.
            if (f->remaining != 0 && --f->remaining == 0) it->second.erase(f);
            return code;
        }
    }
    return std::nullopt;
}

std::string Hex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

uint32_t Granted(uint32_t access, const GenericMapping& mapping) {
    using namespace plat;
    uint32_t granted = access & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed);
    if (access & kGenericRead) granted |= mapping.read;
    if (access & kGenericWrite) granted |= mapping.write;
    if (access & kGenericExecute) granted |= mapping.execute;
    if (access & (kGenericAll | kMaximumAllowed)) granted |= mapping.all;
    return granted;
}

bool Fail(uint32_t error) {
    plat::SetLastError(error);
    return false;
}

uint32_t CopyOut(std::u16string_view text, char16_t* buffer, uint32_t size) {
    if (size == 0) return 0;
    // One place is kept for the terminator: "C:\Windows" into a size of 5 gives "C:\W" and answers
    // 4.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), size - 1));
    std::copy(text.begin(), text.begin() + n, buffer);
    buffer[n] = 0;
    return n;
}

void Stray(const char* op) {
    std::lock_guard<std::mutex> guard(Lock());
    L().strays.emplace_back(op);
}

bool OnReset(void (*reset)()) {
    Hooks().push_back(reset);
    // The value lets a port register from the initialiser of a namespace-scope constant.
    return true;
}

}  // namespace detail

using namespace detail;

const std::vector<std::string>& CallLog() { return L().log; }
size_t CountCalls(const std::string& prefix) {
    // A plain prefix match: "CoInitialize" also counts CoInitializeEx and CoInitializeSecurity.
    return std::count_if(L().log.begin(), L().log.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}
const std::vector<std::string>& StrayCalls() { return L().strays; }
void FailCall(const std::string& operation, int64_t code, uint32_t times) {
    L().failures[operation].push_back({code, times, 0});
}
void FailNthCall(const std::string& operation, uint32_t n, int64_t code) {
    // n counts from now: after three calls of the operation, n = 2 is stored as 5.
    L().failures[operation].push_back({code, 0, n + L().callCounts[operation]});
}

void Reset() {
    for (void (*reset)() : Hooks()) reset();
    ClosePayloadHandles();
    // Emptied after the hooks and the handle closing, so whatever those report does not show up in
    // the next test's log.
    L() = Calls();
    SetClock(1000000);
}

}  // namespace sim
