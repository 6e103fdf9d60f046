// The owners of owners.h close what they hold exactly once, with the port's
// own call. Natively the simulated Windows counts what is open and records
// every second close; on Windows (Wine) the cases run against the real calls,
// and a value's state is read back where the system lets it be read.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tarv/platform/com.h"
#include "tarv/platform/netcfg.h"
#include "tarv/platform/oleauto.h"
#include "tarv/platform/owners.h"
#include "tarv/platform/sync.h"
#include "tarv/platform/thread.h"

#ifdef _WIN32
#include <objbase.h>
#include <unknwn.h>
#else
#include "tarv/sim/calls.h"
#include "tarv/sim/com.h"
#include "tarv/sim/module.h"
#include "tarv/sim/netcfg.h"
#include "tarv/sim/oleauto.h"
#include "tarv/sim/process.h"
#include "tarv/sim/registry.h"
#include "tarv/sim/services.h"
#include "tarv/sim/thread.h"
#include "tarv/sim/vss.h"
#include "tarv/platform/vss.h"
#endif

namespace {

struct TestObject;  // a COM object of no interface but IUnknown

#ifdef _WIN32
// A COM object whose count the test reads; it is never deleted, so a Release
// too many shows as a count below zero instead of a use after free.
struct Counted : IUnknown {
    LONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        static const GUID kIUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
        *out = nullptr;
        if (std::memcmp(&iid, &kIUnknown, sizeof iid) != 0) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};
std::vector<Counted*>& Objects() {
    static std::vector<Counted*> objects;
    return objects;
}
TestObject* NewObject() {
    Objects().push_back(new Counted);
    return reinterpret_cast<TestObject*>(static_cast<IUnknown*>(Objects().back()));
}
LONG Refs(TestObject* o) { return static_cast<Counted*>(reinterpret_cast<IUnknown*>(o))->refs; }
#else
// The simulated VSS coordinator is one COM class any test can create.
TestObject* NewObject() {
    void* object = nullptr;
    EXPECT_EQ(plat::CoCreateInstance(plat::kClsidVssSnapshotMgmt, plat::kClsctxAll, plat::kIidIVssSnapshotMgmt,
                                     &object),
              plat::kSOk);
    return static_cast<TestObject*>(object);
}
#endif

constexpr plat::Guid kIidIUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The references left on o: read from the object on Windows; natively the
// simulation tells only whether any is left.
void ExpectReferences(TestObject* o, int n, const char* when) {
#ifdef _WIN32
    EXPECT_EQ(Refs(o), n) << when;
#else
    EXPECT_EQ(sim::LiveComObjects(), n > 0 ? 1 : 0) << when;
#endif
}

// Every case starts on an empty simulated machine and must leave nothing open
// and nothing closed twice.
class OwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        sim::Reset();
        sim::RegisterVssCoordinator();
        sim::SetRegString(false, u"SOFTWARE", u"Owned", u"yes");
        // The simulated objects are created in the test thread's apartment.
        if (UsesCom()) com_ = plat::ScopedComInit::WithFlags(plat::kCoinitMultithreaded);
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        com_.reset();
        EXPECT_EQ(sim::StrayCalls(), std::vector<std::string>{}) << "closed twice, or used after close";
        EXPECT_EQ(sim::LiveHandles(), 0);
        EXPECT_EQ(sim::LiveServiceHandles(), 0);
        EXPECT_EQ(sim::LiveRegKeys(), 0);
        EXPECT_EQ(sim::LoadedModules(), 0);
        EXPECT_EQ(sim::LiveComObjects(), 0);
        EXPECT_EQ(sim::LiveTaskMemory(), 0);
        EXPECT_EQ(sim::LiveArgvArrays(), 0);
        EXPECT_EQ(sim::LiveBstrs(), 0);
        EXPECT_EQ(sim::LiveVariants(), 0);
        EXPECT_EQ(sim::ComInitDepth(), 0);
#endif
    }
    virtual bool UsesCom() const { return true; }

    plat::ScopedComInit com_;
};

// --- one kind per owner of the generic family --------------------------------
// Open() hands out a fresh value. Natively Live() is the simulation's count of
// open values of the kind; on Windows it probes the values handed out, where
// a probe exists, and is kUnknown where none does.
constexpr int kUnknown = -1;

struct HandleKind {
    using Owner = plat::ScopedHandle;
    // Signalled: a wait on it answers at once while it is open.
    static plat::Handle Open() { return plat::CreateEventW(true, true); }
    static bool IsOpen(plat::Handle h) { return plat::WaitForSingleObject(h, 0) == plat::kWaitObject0; }
#ifndef _WIN32
    static int Live() { return sim::LiveHandles(); }
#endif
};

struct ServiceKind {
    using Owner = plat::ScopedServiceHandle;
    static plat::ScHandle* Open() { return plat::OpenSCManagerW(plat::kScManagerConnect); }
    // A manager handle that is open says the service does not exist.
    static bool IsOpen(plat::ScHandle* manager) {
        plat::ScopedServiceHandle s(plat::OpenServiceW(manager, u"TarvNoSuchService", plat::kServiceAllAccess));
        return s || plat::GetLastError() != plat::kErrorInvalidHandle;
    }
#ifndef _WIN32
    static int Live() { return sim::LiveServiceHandles(); }
#endif
};

struct RegKeyKind {
    using Owner = plat::ScopedRegKey;
    static plat::RegKey* Open() {
        plat::RegKey* key = nullptr;
        EXPECT_EQ(plat::RegOpenKeyExW(plat::kHkeyLocalMachine, u"SOFTWARE", 0, plat::kKeyRead, &key), 0u);
        return key;
    }
    static bool IsOpen(plat::RegKey* key) {
        uint32_t size = 0;
        return plat::RegQueryValueExW(key, u"TarvNoSuchValue", nullptr, nullptr, &size) != plat::kErrorInvalidHandle;
    }
#ifndef _WIN32
    static int Live() { return sim::LiveRegKeys(); }
#endif
};

struct ModuleKind {
    using Owner = plat::ScopedModule;
    static plat::Module* Open() {
        char16_t dir[260];
        uint32_t n = plat::GetSystemDirectoryW(dir, 260);
        std::u16string path = std::u16string(dir, n) + u"\\version.dll";
#ifndef _WIN32
        sim::RegisterModule(path, {{"GetFileVersionInfoW", reinterpret_cast<void*>(&Open)}});
#endif
        return plat::LoadLibraryExW(path.c_str(), 0);
    }
    // No probe: GetProcAddress on a freed module is not defined on Windows.
#ifndef _WIN32
    static int Live() { return sim::LoadedModules(); }
#endif
};

struct ComKind {
    using Owner = plat::ComPtr<TestObject>;
    static TestObject* Open() { return NewObject(); }
#ifdef _WIN32
    static bool IsOpen(TestObject* o) { return Refs(o) > 0; }
#else
    static int Live() { return sim::LiveComObjects(); }
#endif
};

struct CoMemKind {
    using Owner = plat::ScopedCoMem<char16_t>;
#ifdef _WIN32
    static char16_t* Open() { return static_cast<char16_t*>(::CoTaskMemAlloc(16)); }
#else
    // The simulation hands task memory out as COM methods do: here the name
    // of the client holding the network configuration's write lock.
    static char16_t* Open() {
        sim::SetNetWriteLockHolder(u"another client");
        plat::ComPtr<plat::NetCfg> cfg;
        EXPECT_EQ(plat::CoCreateInstance(plat::kClsidCNetCfg, plat::kClsctxInprocServer, plat::kIidINetCfg,
                                         cfg.receiveVoid()),
                  plat::kSOk);
        plat::ComPtr<plat::NetCfgLock> lock;
        EXPECT_EQ(cfg.queryInterface(plat::kIidINetCfgLock, &lock), plat::kSOk);
        char16_t* holder = nullptr;
        EXPECT_EQ(plat::NetCfgAcquireWriteLock(lock.get(), 0, u"owners", &holder), plat::kSFalse);
        return holder;
    }
    static int Live() { return sim::LiveTaskMemory(); }
#endif
};

struct LocalMemoryKind {
    using Owner = plat::ScopedLocalMemory<char16_t*>;
    static char16_t** Open() {
        int argc = 0;
        return plat::CommandLineToArgvW(u"owners.exe one two", &argc);
    }
#ifndef _WIN32
    static int Live() { return sim::LiveArgvArrays(); }
#endif
};

struct BstrKind {
    using Owner = plat::ScopedBstr;
    static plat::Bstr Open() { return plat::SysAllocString(u"owned"); }
#ifndef _WIN32
    static int Live() { return sim::LiveBstrs(); }
#endif
};

template <class Kind, class = void>
struct HasProbe : std::false_type {};
template <class Kind>
struct HasProbe<Kind, std::void_t<decltype(Kind::IsOpen(Kind::Open()))>> : std::true_type {};

template <class Kind>
class GenericOwner : public OwnerTest {
protected:
    using Owner = typename Kind::Owner;
    using Raw = typename Owner::Type;

    Raw Open() {
        Raw raw = Kind::Open();
        EXPECT_NE(raw, Raw{}) << "the kind could not be opened";
        opened_.insert(raw);
        return raw;
    }
    int Live() {
#ifdef _WIN32
        if constexpr (HasProbe<Kind>::value) {
            int n = 0;
            for (Raw raw : opened_) n += Kind::IsOpen(raw) ? 1 : 0;
            return n;
        } else {
            return kUnknown;
        }
#else
        return Kind::Live();
#endif
    }
    void ExpectLive(int n, const char* when) {
        int live = Live();
        if (live != kUnknown) {
            EXPECT_EQ(live, n) << when;
        }
    }

    std::set<Raw> opened_;
};

using Kinds = ::testing::Types<HandleKind, ServiceKind, RegKeyKind, ModuleKind, ComKind, CoMemKind, LocalMemoryKind,
                               BstrKind>;
TYPED_TEST_SUITE(GenericOwner, Kinds);

TYPED_TEST(GenericOwner, ClosesWhatItHoldsWhenItGoes) {
    {
        typename TestFixture::Owner owner(this->Open());
        EXPECT_TRUE(owner.valid());
        this->ExpectLive(1, "held");
    }
    this->ExpectLive(0, "after the owner went");
}

TYPED_TEST(GenericOwner, ReleaseHandsTheValueOverUnclosed) {
    typename TestFixture::Owner owner(this->Open());
    auto raw = owner.release();
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.get(), decltype(raw){});
    this->ExpectLive(1, "released");
    typename TestFixture::Owner again(raw);
    again.reset();
    this->ExpectLive(0, "closed by its new owner");
}

TYPED_TEST(GenericOwner, MoveLeavesOneOwnerAndAssignmentClosesTheOldValue) {
    typename TestFixture::Owner first(this->Open());
    auto raw = first.get();
    typename TestFixture::Owner second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    this->ExpectLive(1, "moved");
    second = typename TestFixture::Owner(this->Open());
    this->ExpectLive(1, "the moved value closed, the new one held");
    auto& same = second;
    second = std::move(same);
    EXPECT_TRUE(second.valid()) << "a move into itself keeps the value";
}

TYPED_TEST(GenericOwner, ResetClosesTheOldValue) {
    typename TestFixture::Owner owner(this->Open());
    owner.reset(this->Open());
    this->ExpectLive(1, "the first closed, the second held");
    owner.reset();
    EXPECT_FALSE(owner);
    this->ExpectLive(0, "reset");
}

TYPED_TEST(GenericOwner, ReceiveClosesWhatIsHeldAndLendsTheEmptySlot) {
    typename TestFixture::Owner owner(this->Open());
    auto* slot = owner.receive();
    EXPECT_EQ(*slot, decltype(owner.get()){});
    this->ExpectLive(0, "closed before the out-parameter is filled");
    *slot = this->Open();  // as a call filling its out-parameter
    EXPECT_TRUE(owner.valid());
    this->ExpectLive(1, "filled");
}

// --- kernel handles: both failure values are empty ----------------------------------
TEST_F(OwnerTest, HandleOwnerTakesNullAndInvalidHandleAsEmpty) {
    plat::SetLastError(12345);
    {
        plat::ScopedHandle none;
        plat::ScopedHandle null(nullptr);
        plat::ScopedHandle invalid(plat::kInvalidHandle);
        EXPECT_FALSE(none);
        EXPECT_FALSE(null);
        EXPECT_FALSE(invalid);
        EXPECT_EQ(invalid.get(), plat::kInvalidHandle);
    }
    EXPECT_EQ(plat::GetLastError(), 12345u) << "an empty value was given to CloseHandle";
}

// A close that sets an error of its own (as a failing close does) leaves the
// thread's last error as the caller's failed call left it.
struct ErrorSettingTraits {
    using Type = int;
    static Type Empty() { return 0; }
    static bool IsValid(Type v) { return v != 0; }
    static void Close(Type) { plat::SetLastError(6); }
};
TEST_F(OwnerTest, ClosingKeepsTheThreadsLastError) {
    {
        plat::ScopedGeneric<ErrorSettingTraits> held(1);
        plat::SetLastError(1234);
        held.reset();
        EXPECT_EQ(plat::GetLastError(), 1234u) << "reset";
        held.reset(2);
        plat::SetLastError(5);
        held.reset(3);
        EXPECT_EQ(plat::GetLastError(), 5u) << "reset to another value";
        plat::SetLastError(87);
    }
    EXPECT_EQ(plat::GetLastError(), 87u) << "the owner's end";
}

TEST_F(OwnerTest, HandleOwnerReceivesAnOutParameter) {
    plat::ScopedHandle token;
    ASSERT_TRUE(plat::OpenProcessToken(plat::kTokenAdjustPrivileges, token.receive()));
    EXPECT_TRUE(token.valid());
}

// --- COM pointers -------------------------------------------------------------------------
TEST_F(OwnerTest, ComPtrQueryInterfaceGivesASecondReference) {
    plat::ComPtr<TestObject> first(NewObject());
    TestObject* raw = first.get();
    plat::ComPtr<TestObject> second;
    ASSERT_EQ(first.queryInterface(kIidIUnknown, &second), plat::kSOk);
    EXPECT_EQ(second.get(), raw);
    first.reset();
    ExpectReferences(raw, 1, "the second reference keeps it");
    second.reset();
    ExpectReferences(raw, 0, "both released");
}

// The same pointer twice is two references: taking the second releases the first.
TEST_F(OwnerTest, ComPtrGivenTheSamePointerAgainReleasesTheOneItHeld) {
    plat::ComPtr<TestObject> held(NewObject());
    TestObject* raw = held.get();
    plat::ComPtr<TestObject> more;
    ASSERT_EQ(held.queryInterface(kIidIUnknown, &more), plat::kSOk);
    held = std::move(more);
    EXPECT_EQ(held.get(), raw);
    ExpectReferences(raw, 1, "the first reference was released");
    held.reset();
    ExpectReferences(raw, 0, "no reference is left behind");
}

// --- BSTR ----------------------------------------------------------------------------------
TEST_F(OwnerTest, BstrOwnerCopiesTextOfAnyLength) {
    plat::ScopedBstr s;
    EXPECT_EQ(s.length(), 0u) << "null is the empty string";
    const std::u16string withNul(u"a\0b", 3);
    for (const std::u16string& text : {std::u16string(u"Tarv"), std::u16string(), withNul}) {
        ASSERT_TRUE(s.allocate(text));
        ASSERT_TRUE(s.valid()) << "an empty text is a BSTR of length 0, not null";
        EXPECT_EQ(s.length(), text.size());
        EXPECT_EQ(std::u16string(s.get(), s.length()), text);
        EXPECT_EQ(s.get()[text.size()], u'\0') << "terminated";
    }
}

#ifndef _WIN32
TEST_F(OwnerTest, BstrThatCannotBeHadLeavesNothingHeld) {
    plat::ScopedBstr s;
    ASSERT_TRUE(s.allocate(u"first"));
    sim::FailCall("SysAllocStringLen", 0, 1);
    EXPECT_FALSE(s.allocate(u"second"));
    EXPECT_FALSE(s);
    EXPECT_EQ(sim::LiveBstrs(), 0) << "the first string is freed all the same";
}
#endif

// --- VARIANT -------------------------------------------------------------------------------
TEST_F(OwnerTest, VariantHoldsTextAndFreesItWhenItTakesAnotherValue) {
    plat::ScopedVariant v;
    EXPECT_EQ(v.type(), plat::kVtEmpty);
    ASSERT_TRUE(v.setText(u"hello"));
    ASSERT_EQ(v.type(), plat::kVtBstr);
    EXPECT_EQ(std::u16string(v.get().bstrVal, plat::SysStringLen(v.get().bstrVal)), u"hello");
    v.setInt32(-7);
    EXPECT_EQ(v.type(), plat::kVtI4);
    EXPECT_EQ(v.get().lVal, -7);
#ifndef _WIN32
    EXPECT_EQ(sim::LiveBstrs(), 0) << "the text went with the old value";
#endif
}

TEST_F(OwnerTest, VariantCopyDuplicatesTextAndMoveLeavesTheSourceEmpty) {
    plat::ScopedVariant a;
    ASSERT_TRUE(a.setText(u"shared"));
    plat::ScopedVariant b;
    ASSERT_EQ(b.copyFrom(a.get()), plat::kSOk);
    ASSERT_EQ(b.type(), plat::kVtBstr);
    EXPECT_NE(b.get().bstrVal, a.get().bstrVal) << "a copy has its own string";
    EXPECT_EQ(std::u16string(b.get().bstrVal, plat::SysStringLen(b.get().bstrVal)), u"shared");
#ifndef _WIN32
    EXPECT_EQ(sim::LiveBstrs(), 2);
#endif
    plat::ScopedVariant c(std::move(a));
    EXPECT_EQ(a.type(), plat::kVtEmpty);
    EXPECT_EQ(c.type(), plat::kVtBstr);
    b = std::move(c);
    EXPECT_EQ(c.type(), plat::kVtEmpty);
#ifndef _WIN32
    EXPECT_EQ(sim::LiveBstrs(), 1) << "the copy b held was freed when the move replaced it";
#endif
}

TEST_F(OwnerTest, VariantCopyOfAnInterfaceTakesAReference) {
    TestObject* object = NewObject();
    plat::ScopedVariant holder;
    plat::Variant raw{};
    raw.vt = plat::kVtUnknown;
    raw.punkVal = object;
    holder.reset(raw);  // takes over the reference
    plat::ScopedVariant copy;
    ASSERT_EQ(copy.copyFrom(holder.get()), plat::kSOk);
    holder.reset();
    ExpectReferences(object, 1, "the copy keeps the object");
    copy.reset();
    ExpectReferences(object, 0, "the copy released it");
}

TEST_F(OwnerTest, VariantReleaseAndReceive) {
    plat::ScopedVariant v;
    ASSERT_TRUE(v.setText(u"handed over"));
    plat::Variant out = v.release();
    EXPECT_EQ(v.type(), plat::kVtEmpty);
    ASSERT_EQ(out.vt, plat::kVtBstr);
    EXPECT_EQ(plat::SysStringLen(out.bstrVal), 11u) << "released, not freed";
    ASSERT_TRUE(v.setText(u"replaced"));
    v.reset(out);
    EXPECT_EQ(std::u16string(v.get().bstrVal, plat::SysStringLen(v.get().bstrVal)), u"handed over");
#ifndef _WIN32
    EXPECT_EQ(sim::LiveBstrs(), 1) << "the text held before was freed";
#endif
    plat::Variant* slot = v.receive();
    EXPECT_EQ(slot->vt, plat::kVtEmpty) << "the text is freed before the slot is lent";
#ifndef _WIN32
    EXPECT_EQ(sim::LiveBstrs(), 0);
#endif
    slot->vt = plat::kVtBstr;  // as a call filling its out-parameter
    slot->bstrVal = plat::SysAllocString(u"filled");
    EXPECT_EQ(v.type(), plat::kVtBstr);
}

// --- COM initialisation ----------------------------------------------------------------------
// A thread whose apartment was left whole can enter the other model; one
// initialisation left unbalanced makes that fail with RPC_E_CHANGED_MODE.
class ComInitTest : public OwnerTest {
protected:
    bool UsesCom() const override { return false; }
};

TEST_F(ComInitTest, IsBalancedAlsoWhenTheThreadWasAlreadyInitialised) {
    uint32_t tid = 0;
    plat::Handle thread = plat::CreateThread(
        [](void*) -> uint32_t {
            {
                plat::ScopedComInit first = plat::ScopedComInit::Apartment();
                if (first.result() != plat::kSOk) return 1;
                plat::ScopedComInit second = plat::ScopedComInit::Apartment();
                if (second.result() != plat::kSFalse || !second.initialized()) return 2;
                plat::ScopedComInit moved(std::move(second));
                if (second.initialized() || !moved.initialized()) return 3;
                plat::ScopedComInit failed = plat::ScopedComInit::WithFlags(plat::kCoinitMultithreaded);
                if (failed.initialized() || failed.result() != plat::kRpcChangedMode) return 4;
            }
            plat::ScopedComInit other = plat::ScopedComInit::WithFlags(plat::kCoinitMultithreaded);
            return other.result() == plat::kSOk ? 0 : 5;
        },
        nullptr, &tid);
    ASSERT_NE(thread, nullptr);
    plat::ScopedHandle owner(thread);
    ASSERT_EQ(plat::WaitForSingleObject(owner.get(), plat::kInfinite), plat::kWaitObject0);
    uint32_t code = 99;
    ASSERT_TRUE(plat::GetExitCodeThread(owner.get(), &code));
    EXPECT_EQ(code, 0u);
}

}  // namespace
