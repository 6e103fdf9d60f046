// Every heap block the one-time-code routines give back holds only zeros:
// this program replaces the global allocation functions and, while watching,
// counts blocks freed with any byte still set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#ifndef _WIN32
#include <tarv/sim/trace.h>
#endif

#include "fake_config.h"
#include "global_settings.h"
#include "one_time_codes.h"
#include "serializable_list_int.h"

namespace {

bool g_watching = false;
size_t g_freed = 0;
size_t g_freedDirty = 0;

struct alignas(std::max_align_t) Header {
    size_t size;
};

void* Allocate(size_t n) {
    void* raw = std::malloc(sizeof(Header) + (n ? n : 1));
    if (!raw) {
        throw std::bad_alloc();
    }
    static_cast<Header*>(raw)->size = n;
    return static_cast<Header*>(raw) + 1;
}

void Free(void* p) noexcept {
    if (!p) {
        return;
    }
    Header* h = static_cast<Header*>(p) - 1;
    if (g_watching) {
        ++g_freed;
        const unsigned char* bytes = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < h->size; ++i) {
            if (bytes[i] != 0) {
                ++g_freedDirty;
                break;
            }
        }
    }
    std::free(h);
}

struct Watch {
    Watch() {
        g_freed = 0;
        g_freedDirty = 0;
        g_watching = true;
    }
    ~Watch() { g_watching = false; }
};

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

namespace ctrlcfg {
namespace {

TEST(SecureMemory, TheHookSeesAPlainVectorLeaveItsBytes) {
    size_t dirty;
    {
        Watch watch;
        std::vector<uint8_t> plain(32, 0x5A);
        plain.push_back(1);  // grows: the old block goes back dirty
        plain = {};
        dirty = g_freedDirty;
    }
    EXPECT_GE(dirty, 1u);
}

TEST(SecureMemory, KeyMaterialIsClearedIncludingGrownCopies) {
    size_t freed, dirty;
    {
        Watch watch;
        {
            ByteString key = Base32Decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
            for (int i = 0; i < 100; ++i) {
                key.push_back(uint8_t(i + 1));  // several reallocations
            }
            ByteString packed = PackBigEndian64(0x0102030405060708ull);
            (void)HmacSha1(key, packed);
            (void)Hotp(key, 1);
            (void)MatchesTotpWindow(key, 287082, 59);
        }
        freed = g_freed;
        dirty = g_freedDirty;
    }
    EXPECT_GT(freed, 3u);
    EXPECT_EQ(dirty, 0u);
}

// The settings' code and password checks: the stored secret, the stored
// password and the candidate pass through holders of the module, which clear
// them, also when they are long enough to leave the archive's own bytes and
// the short-text buffer of a read.
TEST(SecureMemory, ChecksLeaveNoSecretBehind) {
    RegisterModuleTypes();
    std::u16string longSecret;
    std::u16string longPassword;
    for (int i = 0; i < 20; ++i) {
        longSecret += u"GEZDGNBVGY3TQOJQ";
        longPassword += u"a long password ";
    }
    struct Case {
        const char* what;
        std::u16string secret;
        std::u16string password;
    };
    const Case cases[] = {
        {"short", u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
         u"a password long enough for the heap"},
        {"beyond the archive's inline bytes", longSecret, longPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FakeStore store;
        store.PutValue(0, item::kCodeSecret, c.secret);
        store.PutValue(0, item::kPassword1, c.password);
        CXAVOModCtrlCfgGlobal* global = CXAVOModCtrlCfgGlobal::Create(&store, nullptr);
        ASSERT_NE(global, nullptr);
        TarvInterfaceInPlace<CSimpleSerializable<uint32_t>> code{123456u};
        TarvInterfaceInPlace<CSimpleSerializable<std::u16string>> candidate{c.password + u"?"};
        TarvInterfaceInPlace<CSimpleSerializable<bool>> flag;
        size_t freed, dirty;
        TarvResult codeResult, passwordResult;
        store.calls.reserve(64);  // the fake's own call log does not move while watched
#ifndef _WIN32
        // Nor does the simulated trace port's record: the module builds its
        // messages on the stack, the port keeps copies on the heap.
        sim::DisableTrace();
#endif
        {
            Watch watch;
            codeResult = global->SetValue(0, 0, item::kCheckCode, &code);
            passwordResult = global->SetValue(0, 0, item::kCheckPassword1, &candidate);
            global->GetValue(0, item::kPassword1IsSet, &flag);
            freed = g_freed;
            dirty = g_freedDirty;
        }
        EXPECT_EQ(codeResult, TARV_E_REJECTED);
        EXPECT_EQ(passwordResult, TARV_E_REJECTED);
        EXPECT_TRUE(flag.Value());
        EXPECT_GT(freed, 3u);
        EXPECT_EQ(dirty, 0u);
        global->Release();
        store.Clear();
#ifndef _WIN32
        sim::EnableTrace(0xFF, 0xFFFFFFFFu);
#endif
    }
}

}  // namespace
}  // namespace ctrlcfg
