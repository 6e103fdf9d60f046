// Shared core of the simulated ports: the one call log, failure injection
// and Reset, plus the few helpers every port needs.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernel.h"
#include "tarv/platform/sync.h"  // SetLastError
#include "tarv/platform/wintypes.h"

namespace sim::detail {

std::string Utf8(std::u16string_view s);
std::u16string Lower(std::u16string_view s);
std::string GuidText(const plat::Guid& g);

// Appends "op detail attributes" to the call log and answers the failure
// injected for "op detail" or "op", if any. Attributes ("access=0x20019")
// are recorded but take no part in choosing the failure.
std::optional<int64_t> Call(const std::string& op, const std::string& detail = {},
                            const std::string& attributes = {});

std::string Hex(uint32_t value);  // "0x20019"

// How an object type maps the generic rights onto its own.
struct GenericMapping {
    uint32_t read, write, execute, all;
};
// The rights an access mask asks for, generic ones mapped; MAXIMUM_ALLOWED
// gets every right, as the simulated caller is an administrator.
uint32_t Granted(uint32_t access, const GenericMapping& mapping);

// A close or use of a value that is not open now (closed before, or never
// handed out): recorded for sim::StrayCalls, never followed.
void Stray(const char* op);

// The values of one kind a port handed out and that are still open. A value
// looked up after its close is a stray call and answers null, as Windows
// answers ERROR_INVALID_HANDLE, so a second close is recorded, not followed.
template <class T>
class OpenValues {
public:
    T* Add(T* value) {
        open_.insert(value);
        return value;
    }
    T* Find(const void* value, const char* op) {
        auto it = open_.find(static_cast<T*>(const_cast<void*>(value)));
        if (it != open_.end()) return *it;
        Stray(op);
        return nullptr;
    }
    void Delete(T* value) {
        open_.erase(value);
        delete value;
    }
    void DeleteAll() {
        for (T* value : open_) delete value;
        open_.clear();
    }
    int32_t Count() const { return static_cast<int32_t>(open_.size()); }
    const std::set<T*>& All() const { return open_; }

private:
    std::set<T*> open_;
};

// Sets the thread's last error and answers false.
bool Fail(uint32_t error);
// Copies text into buffer (size characters, terminator included), truncating;
// answers the characters copied.
uint32_t CopyOut(std::u16string_view text, char16_t* buffer, uint32_t size);

// A port's own state goes back to an empty machine on sim::Reset. Called
// once per port at load; hooks run in registration order.
bool OnReset(void (*reset)());

// Between ports: the processes of the process table running now.
struct LiveProcess {
    uint32_t pid;
    uint32_t threads;
    std::u16string baseName;
};
std::vector<LiveProcess> LiveProcesses();

// Between ports: the process-table entry a handle from OpenProcess is on,
// with the access it was opened with; nullopt for any other handle or once
// the process ended.
struct OpenedProcess {
    uint32_t access;
    std::u16string imagePath;
    uint64_t privateUsage;
};
std::optional<OpenedProcess> OpenedProcessOf(plat::Handle process);
// A function of a system DLL ("kernel32.dll") that GetModuleHandleW and
// GetProcAddress find; a port registers its own once at load.
bool RegisterSystemExport(std::u16string_view module, const char* name, void* function);

// Between ports: the \\?\Volume{...}\ name of the volume mounted at root.
std::u16string VolumeNameOf(std::u16string_view root);

}  // namespace sim::detail
