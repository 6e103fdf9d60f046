// The real QORWSC.dll under Wine set to Windows XP for this program: the WMI
// road, where every entry is named by its GUID, and XP's Security Center,
// which has no anti-spyware class. Whether Wine connects to the namespace or
// not, the item checks answer the same.
#include "wine_fixture.h"

namespace {

using namespace winetest;

class WineXp : public WineLibrary {
protected:
    WineXp() : WineLibrary(L"doq2wsc") {}  // no tool is started on the WMI road
};

TEST_F(WineXp, TheProgramSeesWindowsXp) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
    EXPECT_EQ(info.dwMajorVersion, 5u) << "the AppDefaults version is missing";
    EXPECT_EQ(info.dwMinorVersion, 1u);
}

// Anti-spyware is skipped on XP before its GUID is looked at: an item that
// is skipped needs none. Any other item without a GUID is a bad argument.
TEST_F(WineXp, ASkippedAntiSpywareItemNeedsNoGuid) {
    void* m = Open();
    const int32_t initialized = Initialize(m);
    EXPECT_TRUE(initialized == 0 || initialized == 2) << initialized;
    Record av(1, L"Tarv Antivirus"), as(4, L"Tarv Antispyware");
    as.Ptr(4, nullptr);
    void* items[] = {av.get(), as.get()};
    EXPECT_EQ(Query(m, 2, items), 0) << "no entry is registered";
    EXPECT_EQ(Unregister(m, 2, items, nullptr), 6) << "the anti-virus entry is not there to remove";
    Record noGuid(1, L"Tarv Antivirus");
    noGuid.Ptr(4, nullptr);
    void* bad[] = {noGuid.get(), as.get()};
    EXPECT_EQ(Query(m, 2, bad), 3);
    EXPECT_EQ(Unregister(m, 2, bad, nullptr), 3);
    EXPECT_TRUE(ToolLines().empty()) << "the WMI road starts no tool";
    Uninitialize(m);
}

}  // namespace
