// Inside the stand-in vebplg: the call log, armed failures, the balance of
// every engine object and the engine's configuration and scripts.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <tarv/standins/engine_control.h>

namespace vebstand {

std::string Hex(uint32_t value);
std::string HexBytes(const void* data, size_t size);
std::string KeyName(const TarvDataKey& key);
std::string OwnerText(const uint32_t* owner);
std::string Narrow(const char16_t* text);

// Every engine object the plug-in may hold: alive from construction to
// destruction, counted where it is counted.
struct Tracked {
    explicit Tracked(std::string name, bool permanent = false);
    virtual ~Tracked();
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    int32_t Up();
    // Destroys the object at zero (a permanent one is never destroyed).
    int32_t Down();

    std::string name;
    bool permanent;
    std::atomic<int32_t> refs{1};  // engine objects are counted from any thread
};

// AddRef, Release and a QueryInterface answering the interface's own id.
#define VEBSTAND_COUNTED(Interface)                                         \
    int32_t AddRef() override { return Up(); }                              \
    int32_t Release() override { return Down(); }                           \
    TarvResult QueryInterface(TarvIid iid, void** out) override {           \
        return TarvQueryAnswer(this, iid == Interface::kIid, static_cast<Interface*>(this), \
                               out, static_cast<Interface*>(this));         \
    }

class StandinFactory;

struct Core {
    std::mutex lock;
    std::vector<std::string> log;
    std::map<std::string, uint32_t> counts;
    struct Armed {
        std::string operation;
        uint32_t at;
        int32_t code;
    };
    std::vector<Armed> armed;
    std::string faults;
    std::set<Tracked*> live;
    std::map<const void*, uint32_t> callbackNumbers;
    std::vector<StandinFactory*> factories;
    std::map<std::pair<TProfile, uint32_t>, bool> bools;
    std::map<std::pair<TProfile, uint32_t>, uint32_t> numbers;
    std::map<uint32_t, bool> reloadNeeded;
    std::map<int32_t, int32_t> errorMap;
    std::map<uint32_t, int32_t> results;
    uint32_t callbacks = 1;
    int32_t analysisAnswer = 0;
    uint32_t nextSample = 1;
    std::string unbalancedText;
};

// Never destroyed: the plug-in may release engine objects from its unload.
Core& C();

// Logs "operation detail"; the armed code when this call is to fail.
std::optional<int32_t> Enter(const std::string& operation, const std::string& detail = {});
void Fault(const std::string& text);
uint32_t CallbackNumber(const void* callback);

// The analysis context the stand-in gives every sample.
TarvAnalysisContext* NewContext();
void DestroyContext(TarvAnalysisContext* context);

}  // namespace vebstand
