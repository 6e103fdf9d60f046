#include "core.h"

#include "events.h"

#include <cstdio>

namespace vebstand {

std::string Hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", value);
    return buffer;
}

std::string HexBytes(const void* data, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0xF];
    }
    return out;
}

std::string KeyName(const TarvDataKey& key) {
    static const std::pair<TarvDataKey, const char*> kNames[] = {
        {SAMPLE_KEY_CONTEXT, "CONTEXT"},   {SAMPLE_KEY_ANALYSIS, "ANALYSIS"},
        {SAMPLE_KEY_RESULT1, "RESULT1"},   {SAMPLE_KEY_RESULT2, "RESULT2"},
        {SAMPLE_KEY_RESULT3, "RESULT3"},   {SAMPLE_KEY_RESULT4, "RESULT4"},
        {SAMPLE_KEY_RESULT5, "RESULT5"},   {SAMPLE_KEY_RESULT6, "RESULT6"},
        {SAMPLE_KEY_BLOCK, "BLOCK"},
    };
    for (const auto& [k, name] : kNames) {
        if (k == key) return name;
    }
    for (const TarvNamedKey& named : kTarvEventKeyNames) {
        if (named.key == key) return named.name;
    }
    return "key:" + Hex(key.w0) + "-" + Hex(key.w1) + "-" + Hex(key.w2) + "-" + Hex(key.w3);
}

std::string OwnerText(const uint32_t* owner) { return owner ? Hex(*owner) : "none"; }

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return out;
}

Core& C() {
    static Core* core = new Core;
    return *core;
}

Tracked::Tracked(std::string n, bool p) : name(std::move(n)), permanent(p) {
    std::lock_guard<std::mutex> guard(C().lock);
    C().live.insert(this);
}

Tracked::~Tracked() {
    std::lock_guard<std::mutex> guard(C().lock);
    C().live.erase(this);
}

int32_t Tracked::Up() {
    const int32_t before = refs.fetch_add(1);
    if (before <= 0) Fault("AddRef of a released " + name);
    return before + 1;
}

int32_t Tracked::Down() {
    int32_t before = refs.load();
    do {
        if (before <= 0) {
            Fault("Release below zero of " + name);
            return 0;
        }
    } while (!refs.compare_exchange_weak(before, before - 1));
    const int32_t left = before - 1;
    if (left == 0 && !permanent) delete this;
    return left;
}

std::optional<int32_t> Enter(const std::string& operation, const std::string& detail) {
    std::lock_guard<std::mutex> guard(C().lock);
    Core& c = C();
    c.log.push_back(detail.empty() ? operation : operation + " " + detail);
    const uint32_t count = ++c.counts[operation];
    for (auto it = c.armed.begin(); it != c.armed.end(); ++it) {
        if (it->operation == operation && it->at == count) {
            const int32_t code = it->code;
            c.armed.erase(it);
            return code;
        }
    }
    return std::nullopt;
}

void Fault(const std::string& text) {
    std::lock_guard<std::mutex> guard(C().lock);
    C().faults += text + "\n";
}

uint32_t CallbackNumber(const void* callback) {
    std::lock_guard<std::mutex> guard(C().lock);
    auto& numbers = C().callbackNumbers;
    auto it = numbers.find(callback);
    if (it != numbers.end()) return it->second;
    const uint32_t n = static_cast<uint32_t>(numbers.size() + 1);
    numbers[callback] = n;
    return n;
}

}  // namespace vebstand

using namespace vebstand;

extern "C" {

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_Reset() {
    std::lock_guard<std::mutex> guard(C().lock);
    Core& c = C();
    c.log.clear();
    c.counts.clear();
    c.armed.clear();
    c.faults.clear();
    c.callbackNumbers.clear();
    c.bools.clear();
    c.numbers.clear();
    c.reloadNeeded.clear();
    c.errorMap.clear();
    c.results.clear();
    c.callbacks = 1;
    c.analysisAnswer = 0;
    c.nextSample = 1;
    ResetEvents();
}

VEBPLG_API uint32_t TARV_ENGINE_CDECL VEBSTAND_LogSize() {
    std::lock_guard<std::mutex> guard(C().lock);
    return static_cast<uint32_t>(C().log.size());
}

VEBPLG_API const char* TARV_ENGINE_CDECL VEBSTAND_LogLine(uint32_t index) {
    std::lock_guard<std::mutex> guard(C().lock);
    return index < C().log.size() ? C().log[index].c_str() : nullptr;
}

VEBPLG_API uint32_t TARV_ENGINE_CDECL VEBSTAND_CallCount(const char* operation) {
    std::lock_guard<std::mutex> guard(C().lock);
    auto it = C().counts.find(operation ? operation : "");
    return it == C().counts.end() ? 0 : it->second;
}

VEBPLG_API void TARV_ENGINE_CDECL VEBSTAND_FailCall(const char* operation, uint32_t k,
                                                    int32_t code) {
    std::lock_guard<std::mutex> guard(C().lock);
    const std::string op = operation ? operation : "";
    C().armed.push_back({op, C().counts[op] + k, code});
}

VEBPLG_API const char* TARV_ENGINE_CDECL VEBSTAND_Unbalanced() {
    std::lock_guard<std::mutex> guard(C().lock);
    Core& c = C();
    c.unbalancedText.clear();
    for (Tracked* t : c.live) {
        if (t->permanent && t->refs.load() == 1) continue;
        c.unbalancedText += t->name + " count " + std::to_string(t->refs.load()) + "\n";
    }
    return c.unbalancedText.c_str();
}

VEBPLG_API const char* TARV_ENGINE_CDECL VEBSTAND_Faults() {
    std::lock_guard<std::mutex> guard(C().lock);
    return C().faults.c_str();
}

VEBPLG_API int32_t TARV_ENGINE_CDECL VEBSTAND_Enter(const char* operation, const char* detail,
                                                    int32_t* code) {
    std::optional<int32_t> armed = Enter(operation ? operation : "", detail ? detail : "");
    if (armed && code) *code = *armed;
    return armed ? 1 : 0;
}

VEBPLG_API uint32_t TARV_ENGINE_CDECL VEBSTAND_CallbackNumber(const void* callback) {
    std::lock_guard<std::mutex> guard(C().lock);
    auto it = C().callbackNumbers.find(callback);
    return it == C().callbackNumbers.end() ? 0 : it->second;
}

}  // extern "C"
