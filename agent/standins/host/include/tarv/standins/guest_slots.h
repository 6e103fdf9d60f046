// The guest-module contract called by slot number, as the service host
// (built by another compiler) calls it: the checks both guest modules'
// tests share, each module with its own answers. Test equipment (GoogleTest).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <tarv/agent/guest.h>
#include <tarv/platform/sync.h>
#include <tarv/standins/slot_call.h>

namespace standin {

// What a module answers where the contract leaves the answer to it.
struct GuestAnswers {
    uint32_t moduleId;
    const char16_t* moduleName;  // null: the module gives none
    bool queryFlags;             // QueryFlag1, 2 and 4 of the plug-in information
    bool threadsLastError;       // GetLastErrorCode: the thread's last error, else always 0
};

// Slots 9 to 13 of the guest and 1 to 6 of its plug-in information;
// `state` is the life-cycle state the guest is in.
inline void ExpectFixedAnswersBySlot(ITarvGuest* guest, const GuestAnswers& answers,
                                     uint32_t state) {
    using tarv_test::Slot;
    ITarvPluginInfo* info = nullptr;
    EXPECT_TRUE((Slot<bool, ITarvPluginInfo**>(guest, 9, &info)));  // GetPluginInfo
    ITarvPluginInfo* direct = nullptr;
    guest->GetPluginInfo(&direct);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, direct);

    EXPECT_TRUE((Slot<bool, uint32_t>(guest, 10, 0u)));  // QueryFlag10
    plat::SetLastError(87);
    const uint32_t guestError = Slot<uint32_t>(guest, 11);  // GetLastErrorCode
    EXPECT_EQ(guestError, answers.threadsLastError ? 87u : 0u);
    const char16_t* name = Slot<const char16_t*>(guest, 12);  // GetModuleName
    if (answers.moduleName == nullptr) {
        EXPECT_EQ(name, nullptr);
    } else {
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::u16string(name), answers.moduleName);
    }
    EXPECT_EQ((Slot<uint32_t>(guest, 13)), answers.moduleId);  // GetModuleId

    for (int slot : {1, 2, 4}) {  // the query flags
        EXPECT_EQ((Slot<bool, uint32_t>(info, slot, 7u)), answers.queryFlags) << "slot " << slot;
    }
    EXPECT_EQ((Slot<uint32_t>(info, 3)), answers.moduleId);  // GetModuleId
    uint32_t read = 0xFFFFFFFFu;
    EXPECT_TRUE((Slot<bool, uint32_t*>(info, 5, &read)));  // GetState
    EXPECT_EQ(read, state);
    plat::SetLastError(5);
    const uint32_t infoError = Slot<uint32_t>(info, 6);  // GetLastErrorCode
    EXPECT_EQ(infoError, answers.threadsLastError ? 5u : 0u);
}

// Slots 0 to 2 of a counted view of the guest are the guest's own: one
// count, and QueryInterface leads back to the guest.
inline void ExpectGuestsCountedSlots(void* view, ITarvGuest* guest) {
    using tarv_test::Slot;
    const int32_t raised = Slot<int32_t>(view, 0);  // AddRef
    EXPECT_EQ((Slot<int32_t>(view, 1)), raised - 1);  // Release
    EXPECT_EQ(guest->AddRef(), raised) << "the view counts on the guest's count";
    guest->Release();
    void* back = nullptr;
    EXPECT_EQ((Slot<TarvResult, TarvIid, void**>(view, 2, ITarvGuest::kIid, &back)), 0);
    EXPECT_EQ(back, guest);
    if (back != nullptr) guest->Release();
}

// Ends the guest through its deleting destructor with the memory freed:
// slot 3 of the guest, or slot 0 of its plug-in information.
inline void DeleteBySlot(ITarvGuest* guest, bool throughPluginInfo) {
    using tarv_test::Slot;
    if (throughPluginInfo) {
        ITarvPluginInfo* info = nullptr;
        guest->GetPluginInfo(&info);
        Slot<void*, uint32_t>(info, 0, 1u);
    } else {
        Slot<void*, uint32_t>(guest, 3, 1u);
    }
}

}  // namespace standin
