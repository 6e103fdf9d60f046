// The service host's start-up information, as the configuration manager's
// system constants read it. Not counted: the host owns it; a caller neither
// releases nor keeps it. Slots 4 to 8 are the host's and not called.
#pragma once

#include <cstdint>

#include <tarv/framework/interface.h>

struct IHostInitInfo {
    static constexpr TarvIid kIid = {0x6D0C4B21u, 0x4A9E7F13u, 0x92B1E6C8u, 0x3F5A0D77u};

    virtual uint32_t GetEdition() = 0;                          // 0
    virtual void GetWordsA(uint32_t* first, uint32_t* second) = 0;  // 1
    virtual void GetWordsB(uint32_t* first, uint32_t* second) = 0;  // 2
    virtual void GetRecord(uint8_t record[8]) = 0;              // 3: byte 4 is a flag
    virtual void Reserved4() = 0;                               // 4
    virtual void Reserved5() = 0;                               // 5
    virtual void Reserved6() = 0;                               // 6
    virtual void Reserved7() = 0;                               // 7
    virtual void Reserved8() = 0;                               // 8
    virtual uint32_t GetValue9() = 0;                           // 9
    virtual uint32_t GetValue10() = 0;                          // 10

protected:
    ~IHostInitInfo() = default;
};
