// Bindings of the product's network components through INetCfg: only the
// paths above the component are touched.
#include "sysaction.h"
#include "text.h"
#include "trace.h"
#include "tarv/platform/com.h"
#include "tarv/platform/netcfg.h"
#include "tarv/platform/owners.h"
#include "tarv/platform/sync.h"

namespace sa {
namespace {

constexpr plat::Guid kFile{0x1C0E7B24, 0x5D3A, 0x4E1F, {0x8B, 0x02, 0x61, 0x9A, 0x44, 0x0D, 0x3E, 0x14}};
constexpr uint32_t kLockTimeoutMs = 5000;
constexpr char16_t kLockClient[] = u"KUFDiag";

// An INetCfg created and initialised, with the write lock when asked.
class NetConfig {
public:
    plat::HResult Open(bool writeLock) {
        plat::HResult hr = plat::CoCreateInstance(plat::kClsidCNetCfg, plat::kClsctxInprocServer, plat::kIidINetCfg,
                                                  cfg_.receiveVoid());
        if (plat::Failed(hr)) return Trace(hr, u"CoCreateInstance CNetCfg");
        if (writeLock) {
            plat::ComPtr<plat::NetCfgLock> lock;
            hr = cfg_.queryInterface(plat::kIidINetCfgLock, &lock);
            if (plat::Failed(hr)) return Trace(hr, u"INetCfgLock");
            hr = plat::NetCfgAcquireWriteLock(lock.get(), kLockTimeoutMs, kLockClient, holder_.receive());
            lock.reset();
            if (hr == plat::kSFalse) hr = plat::kNetcfgENoWriteLock;  // another client holds it
            if (plat::Failed(hr)) return Trace(hr, u"AcquireWriteLock");
            locked_ = true;
        }
        hr = plat::NetCfgInitialize(cfg_.get());
        if (plat::Failed(hr)) {
            ReleaseLock();
            return Trace(hr, u"INetCfg::Initialize");
        }
        initialized_ = true;
        return hr;
    }

    // The configuration is left as the system keeps it: uninitialised, and
    // the write lock given back, before the object goes.
    ~NetConfig() {
        if (initialized_) plat::NetCfgUninitialize(cfg_.get());
        ReleaseLock();
    }

    plat::NetCfg* cfg() { return cfg_.get(); }

    static plat::HResult Trace(plat::HResult hr, const char16_t* what) {
        sa::Trace(kFile, plat::kTraceLevelError, 1, std::u16string(what) + u" " + HexCode(hr));
        return hr;
    }

private:
    void ReleaseLock() {
        if (!locked_) return;
        locked_ = false;
        plat::ComPtr<plat::NetCfgLock> lock;
        if (plat::Succeeded(cfg_.queryInterface(plat::kIidINetCfgLock, &lock))) plat::NetCfgReleaseWriteLock(lock.get());
    }

    // The holder's name goes after the object.
    plat::ScopedCoMem<char16_t> holder_;
    plat::ComPtr<plat::NetCfg> cfg_;
    bool locked_ = false;
    bool initialized_ = false;
};

// The enumerator of the paths above the component.
plat::HResult PathsAbove(plat::NetCfgComponent* component, plat::ComPtr<plat::EnumNetCfgBindingPath>* e) {
    plat::HResult hr;
    {
        plat::ComPtr<plat::NetCfgComponentBindings> bindings;
        hr = plat::QueryInterface(component, plat::kIidINetCfgComponentBindings, bindings.receiveVoid());
        if (plat::Failed(hr)) return NetConfig::Trace(hr, u"INetCfgComponentBindings");
        hr = plat::NetCfgEnumBindingPaths(bindings.get(), plat::kEbpAbove, e->receive());
    }
    if (plat::Failed(hr)) return NetConfig::Trace(hr, u"EnumBindingPaths");
    hr = plat::NetCfgEnumReset(e->get());
    if (plat::Failed(hr)) return NetConfig::Trace(hr, u"IEnumNetCfgBindingPath::Reset");
    return hr;
}

// Every path above the component takes the new state; *apply tells whether
// the change may be applied.
plat::HResult EnablePaths(plat::NetCfgComponent* component, bool enable, bool* apply) {
    plat::ComPtr<plat::EnumNetCfgBindingPath> e;
    plat::ComPtr<plat::NetCfgBindingPath> path;
    plat::HResult hr = PathsAbove(component, &e);
    if (plat::Succeeded(hr)) hr = plat::NetCfgEnumNext(e.get(), path.receive());
    if (plat::Failed(hr)) {
        *apply = false;
        return hr;
    }
    if (hr == plat::kSFalse || !path) return plat::kSFalse;  // no path above the component
    plat::HResult result = 0;
    plat::ScopedCoMem<char16_t> token;
    while (path) {
        char16_t* next = nullptr;
        if (plat::Failed(plat::NetCfgPathGetToken(path.get(), &next))) next = nullptr;
        token.reset(next);
        plat::HResult enabled = plat::NetCfgPathEnable(path.get(), enable);
        if (plat::Failed(enabled)) {
            sa::Trace(kFile, plat::kTraceLevelError, 2,
                      std::u16string(u"Enable ") + (token ? token.get() : u"") + u" " + HexCode(enabled));
            result = enabled;
        }
        hr = plat::NetCfgEnumNext(e.get(), path.receive());
        if (plat::Failed(hr)) {
            // Not every path was walked: the change is not applied, and the
            // command must not report it done.
            NetConfig::Trace(hr, u"IEnumNetCfgBindingPath::Next");
            result = hr;
            *apply = false;
            path.reset();
        }
    }
    return result;
}

// COM for the run and once more for the configuration work, each balanced,
// and the configuration opened.
struct Session {
    plat::ScopedComInit outer = plat::ScopedComInit::WithFlags(plat::kCoinitMultithreaded);
    plat::ScopedComInit inner = plat::ScopedComInit::WithFlags(plat::kCoinitMultithreaded);
    NetConfig config;
};

}  // namespace

int32_t SetBindings(const std::u16string& componentId, bool enable) {
    Session session;
    NetConfig& config = session.config;
    plat::HResult hr = config.Open(true);
    if (plat::Failed(hr)) return hr;

    plat::HResult result;
    bool apply = true;
    {
        plat::ComPtr<plat::NetCfgComponent> component;
        result = plat::NetCfgFindComponent(config.cfg(), componentId.c_str(), component.receive());
        if (result == plat::kSFalse) {
            result = static_cast<plat::HResult>(plat::kErrorNotFound);  // not installed
        } else if (plat::Failed(result)) {
            NetConfig::Trace(result, u"FindComponent");
            apply = false;
        } else {
            result = EnablePaths(component.get(), enable, &apply);
        }
    }
    if (apply) {
        hr = plat::NetCfgApply(config.cfg());
        if (plat::Failed(hr)) result = NetConfig::Trace(hr, u"Apply");
    } else {
        plat::NetCfgCancel(config.cfg());
    }
    return result;
}

int32_t GetBindingState(const std::u16string& componentId, bool* allEnabled) {
    *allEnabled = false;
    Session session;
    NetConfig& config = session.config;
    plat::HResult hr = config.Open(false);
    if (plat::Failed(hr)) return hr;

    plat::ComPtr<plat::NetCfgComponent> component;
    hr = plat::NetCfgFindComponent(config.cfg(), componentId.c_str(), component.receive());
    if (hr == plat::kSFalse) return static_cast<plat::HResult>(plat::kErrorNotFound);
    if (plat::Failed(hr)) return NetConfig::Trace(hr, u"FindComponent");

    plat::ComPtr<plat::EnumNetCfgBindingPath> e;
    plat::ComPtr<plat::NetCfgBindingPath> path;
    hr = PathsAbove(component.get(), &e);
    if (plat::Succeeded(hr)) hr = plat::NetCfgEnumNext(e.get(), path.receive());
    if (plat::Failed(hr)) return hr;
    if (hr == plat::kSFalse || !path) return hr == 0 ? 1 : hr;  // no path at all
    plat::HResult first = plat::NetCfgPathIsEnabled(path.get());
    if (plat::Failed(first)) return NetConfig::Trace(first, u"IsEnabled");
    for (;;) {
        hr = plat::NetCfgEnumNext(e.get(), path.receive());
        if (plat::Failed(hr)) return hr;
        if (hr == plat::kSFalse || !path) break;
        plat::HResult state = plat::NetCfgPathIsEnabled(path.get());
        if (plat::Failed(state)) return state;
        if (state != first) return 1;  // the paths disagree
    }
    *allEnabled = first == plat::kSOk;
    return 0;
}

}  // namespace sa
