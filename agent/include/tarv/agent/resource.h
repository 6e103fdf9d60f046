// The host's resource service: named texts the product ships to the service
// host (the autodiagnostic catalog "DovazCatalog"), read through a stream.
// Slot orders are the host's; the unnamed ones are placeholders.
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>

// No count: ends with Close, which also ends the stream's own resources.
struct IResourceStream {
    virtual TarvResult Reserved0() { return TARV_E_FAIL; }                   // 0
    // *length in: units the buffer holds; out: UTF-16 units written.
    virtual TarvResult Read(char16_t* buffer, uint32_t* length) = 0;         // 1
    virtual TarvResult Reserved2() { return TARV_E_FAIL; }                   // 2
    virtual TarvResult Reserved3() { return TARV_E_FAIL; }                   // 3
    virtual TarvResult Reserved4() { return TARV_E_FAIL; }                   // 4
    // The text's length in UTF-16 units.
    virtual uint32_t Length() = 0;                                           // 5
    virtual void Close(uint32_t flags) = 0;                                  // 6

protected:
    ~IResourceStream() = default;
};

// No count: belongs to the provider that found it and lives as long as the
// caller holds that provider.
struct IResource {
    virtual TarvResult Reserved0() { return TARV_E_FAIL; }                                  // 0
    // mode and flags are 1: the whole text, for reading.
    virtual TarvResult Open(uint32_t mode, IResourceStream** out, uint32_t flags) = 0;      // 1

protected:
    ~IResource() = default;
};

// Queried from ITarvHost (counted).
struct IResourceProvider : ITarvInterface {
    static constexpr TarvIid kIid = {0xC61DD858u, 0x874EB053u, 0x9CE0E282u, 0xD0D1AA07u};

    // 0 and the resource of that name.
    virtual TarvResult GetResource(const char16_t* name, IResource** out) = 0;  // 3

protected:
    ~IResourceProvider() = default;
};
