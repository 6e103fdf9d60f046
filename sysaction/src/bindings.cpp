// Bindings of the product's network components through INetCfg: only the
// paths above the component are touched.
#include "sysaction.h"
#include "text.h"
#include "trace.h"
#include "tarv/platform/com.h"
#include "tarv/platform/netcfg.h"
#include "tarv/platform/sync.h"

namespace sa {
namespace {

constexpr plat::Guid kFile{0x1C0E7B24, 0x5D3A, 0x4E1F, {0x8B, 0x02, 0x61, 0x9A, 0x44, 0x0D, 0x3E, 0x14}};
constexpr uint32_t kLockTimeoutMs = 5000;
constexpr char16_t kLockClient[] = u"KUFDiag";

// CoInitializeEx(MTA), balanced when it succeeded.
class ComScope {
public:
    ComScope() : hr_(plat::CoInitializeEx(plat::kCoinitMultithreaded)) {}
    ~ComScope() {
        if (plat::Succeeded(hr_)) plat::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    plat::HResult hr_;
};

template <class T>
void ReleaseIf(T*& p) {
    if (p) plat::Release(p);
    p = nullptr;
}

// An INetCfg created and initialised, with the write lock when asked.
class NetConfig {
public:
    plat::HResult Open(bool writeLock) {
        plat::HResult hr = plat::CoCreateInstance(plat::kClsidCNetCfg, plat::kClsctxInprocServer, plat::kIidINetCfg,
                                                  reinterpret_cast<void**>(&cfg_));
        if (plat::Failed(hr)) return Trace(hr, u"CoCreateInstance CNetCfg");
        if (writeLock) {
            plat::NetCfgLock* lock = nullptr;
            hr = plat::QueryInterface(cfg_, plat::kIidINetCfgLock, reinterpret_cast<void**>(&lock));
            if (plat::Failed(hr)) return Trace(hr, u"INetCfgLock");
            hr = plat::NetCfgAcquireWriteLock(lock, kLockTimeoutMs, kLockClient, &holder_);
            plat::Release(lock);
            if (hr == plat::kSFalse) hr = plat::kNetcfgENoWriteLock;  // another client holds it
            if (plat::Failed(hr)) return Trace(hr, u"AcquireWriteLock");
            locked_ = true;
        }
        hr = plat::NetCfgInitialize(cfg_);
        if (plat::Failed(hr)) {
            ReleaseLock();
            return Trace(hr, u"INetCfg::Initialize");
        }
        initialized_ = true;
        return hr;
    }

    ~NetConfig() {
        if (initialized_) plat::NetCfgUninitialize(cfg_);
        ReleaseLock();
        ReleaseIf(cfg_);
        if (holder_) plat::CoTaskMemFree(holder_);
    }

    plat::NetCfg* cfg() { return cfg_; }

    static plat::HResult Trace(plat::HResult hr, const char16_t* what) {
        sa::Trace(kFile, plat::kTraceLevelError, 1, std::u16string(what) + u" " + HexCode(hr));
        return hr;
    }

private:
    void ReleaseLock() {
        if (!locked_) return;
        locked_ = false;
        plat::NetCfgLock* lock = nullptr;
        if (plat::Succeeded(plat::QueryInterface(cfg_, plat::kIidINetCfgLock, reinterpret_cast<void**>(&lock)))) {
            plat::NetCfgReleaseWriteLock(lock);
            plat::Release(lock);
        }
    }

    plat::NetCfg* cfg_ = nullptr;
    char16_t* holder_ = nullptr;
    bool locked_ = false;
    bool initialized_ = false;
};

// The enumerator of the paths above the component.
plat::HResult PathsAbove(plat::NetCfgComponent* component, plat::EnumNetCfgBindingPath** e) {
    plat::NetCfgComponentBindings* bindings = nullptr;
    plat::HResult hr = plat::QueryInterface(component, plat::kIidINetCfgComponentBindings,
                                            reinterpret_cast<void**>(&bindings));
    if (plat::Failed(hr)) return NetConfig::Trace(hr, u"INetCfgComponentBindings");
    hr = plat::NetCfgEnumBindingPaths(bindings, plat::kEbpAbove, e);
    plat::Release(bindings);
    if (plat::Failed(hr)) return NetConfig::Trace(hr, u"EnumBindingPaths");
    hr = plat::NetCfgEnumReset(*e);
    if (plat::Failed(hr)) return NetConfig::Trace(hr, u"IEnumNetCfgBindingPath::Reset");
    return hr;
}

// COM for the run and once more for the configuration work, each balanced,
// and the configuration opened.
struct Session {
    ComScope outer;
    ComScope inner;
    NetConfig config;
};

}  // namespace

int32_t SetBindings(const std::u16string& componentId, bool enable) {
    Session session;
    NetConfig& config = session.config;
    plat::HResult hr = config.Open(true);
    if (plat::Failed(hr)) return hr;

    plat::NetCfgComponent* component = nullptr;
    plat::HResult result = plat::NetCfgFindComponent(config.cfg(), componentId.c_str(), &component);
    bool apply = true;
    if (result == plat::kSFalse) {
        result = static_cast<plat::HResult>(plat::kErrorNotFound);  // not installed
    } else if (plat::Failed(result)) {
        NetConfig::Trace(result, u"FindComponent");
        apply = false;
    } else {
        plat::EnumNetCfgBindingPath* e = nullptr;
        plat::NetCfgBindingPath* path = nullptr;
        hr = PathsAbove(component, &e);
        if (plat::Succeeded(hr)) hr = plat::NetCfgEnumNext(e, &path);
        if (plat::Failed(hr)) {
            result = hr;
            apply = false;
        } else if (hr == plat::kSFalse || path == nullptr) {
            result = plat::kSFalse;  // no path above the component
        } else {
            result = 0;
            char16_t* token = nullptr;
            while (path != nullptr) {
                char16_t* next = nullptr;
                if (plat::Failed(plat::NetCfgPathGetToken(path, &next))) next = nullptr;
                if (token) plat::CoTaskMemFree(token);
                token = next;
                plat::HResult enabled = plat::NetCfgPathEnable(path, enable);
                if (plat::Failed(enabled)) {
                    sa::Trace(kFile, plat::kTraceLevelError, 2,
                              std::u16string(u"Enable ") + (token ? token : u"") + u" " + HexCode(enabled));
                    result = enabled;
                }
                plat::Release(path);
                path = nullptr;
                hr = plat::NetCfgEnumNext(e, &path);
                if (plat::Failed(hr)) {
                    // Not every path was walked: the change is not applied, and
                    // the command must not report it done.
                    NetConfig::Trace(hr, u"IEnumNetCfgBindingPath::Next");
                    result = hr;
                    apply = false;
                    path = nullptr;
                }
            }
            if (token) plat::CoTaskMemFree(token);
        }
        ReleaseIf(e);
        plat::Release(component);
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

    plat::NetCfgComponent* component = nullptr;
    hr = plat::NetCfgFindComponent(config.cfg(), componentId.c_str(), &component);
    if (hr == plat::kSFalse) return static_cast<plat::HResult>(plat::kErrorNotFound);
    if (plat::Failed(hr)) return NetConfig::Trace(hr, u"FindComponent");

    plat::EnumNetCfgBindingPath* e = nullptr;
    plat::NetCfgBindingPath* path = nullptr;
    hr = PathsAbove(component, &e);
    if (plat::Succeeded(hr)) hr = plat::NetCfgEnumNext(e, &path);
    plat::HResult result = hr;
    if (plat::Succeeded(hr) && path != nullptr && hr != plat::kSFalse) {
        plat::HResult first = plat::NetCfgPathIsEnabled(path);
        result = first;
        if (plat::Succeeded(first)) {
            result = 0;
            for (;;) {
                plat::Release(path);
                path = nullptr;
                hr = plat::NetCfgEnumNext(e, &path);
                if (plat::Failed(hr)) {
                    result = hr;
                    break;
                }
                if (hr == plat::kSFalse || path == nullptr) break;
                plat::HResult state = plat::NetCfgPathIsEnabled(path);
                if (plat::Failed(state)) {
                    result = state;
                    break;
                }
                if (state != first) {
                    result = 1;  // the paths disagree
                    break;
                }
            }
            if (result == 0) *allEnabled = first == plat::kSOk;
        } else {
            NetConfig::Trace(first, u"IsEnabled");
        }
        if (path) plat::Release(path);
    } else if (plat::Succeeded(hr)) {
        result = hr == 0 ? 1 : hr;  // no path at all
    }
    ReleaseIf(e);
    plat::Release(component);
    return result;
}

}  // namespace sa
