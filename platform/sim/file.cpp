// Simulated files: named pipes a test serves, standard output, and pipe ends
// a test reads from or writes to.
#include <algorithm>
#include <cstring>
#include <map>

#include "core.h"
#include "fs.h"
#include "tarv/platform/file.h"
#include "tarv/sim/file.h"

namespace sim {
namespace detail {
namespace {

// Serves the file calls for named pipes, loose pipe ends and standard output, and passes every
// other name or handle on to the simulated disk. A test sets up a pipe with ServePipe, the code
// under test opens it with CreateFileW and writes, and the bytes collect in the server's entry
// until PipeBytes reads them. WriteFile and ReadFile find out what a handle is by casting its
// object to each kind in turn, and the disk functions answer nullopt for an object that is not
// theirs. Failures set the thread's last error.
struct Server {
    // The largest value means no limit; any other is the number of bytes still accepted, and
    // Accept counts it down.
    uint32_t accept = 0xFFFFFFFFu;
    std::vector<uint8_t> bytes;
    // Empty until a client has opened the pipe, so a test can tell "never opened" from "opened
    // with flags 0".
    std::optional<uint32_t> openFlags;
};

struct Files {
    bool stdOutPresent = true;
    // Takes precedence over stdOutPresent: GetStdHandle then answers null for every standard
    // handle instead of the invalid handle value.
    bool noStdHandles = false;
    std::string stdOut;
    std::map<std::u16string, Server> servers;  // lower-case pipe name
};

Files& F() {
    static auto* files = new Files;  // never destroyed, as the call log
    return *files;
}
const bool g_reset = OnReset([] { F() = Files(); });

constexpr GenericMapping kFileMapping{plat::kFileGenericRead, plat::kFileGenericWrite, plat::kFileGenericExecute,
                                      plat::kFileAllAccess};

struct StdOutHandle : HandleObject {};
// The client end of a served pipe. The server reads, so the client end is
// write-only, as a pipe created inbound gives it.
struct PipeClient : HandleObject {
    // The key into Files::servers, looked up again at each write, so no pointer into the map has
    // to outlive a change of it.
    std::u16string server;
};
struct ReadPipe : HandleObject {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    // The most one ReadFile hands out, so a test can make a reader cope with short reads.
    uint32_t chunk;
};
struct WritePipe : HandleObject {
    uint32_t accept;
    std::vector<uint8_t> bytes;
};

// Not made by NewHandle: GetStdHandle gives out its address, and WriteFile recognises it by that
// address.
StdOutHandle g_stdOut;

bool Accept(uint32_t& accept, std::vector<uint8_t>& into, const void* data, uint32_t size, uint32_t* written) {
    // With 10 bytes accepted, a first write of 6 succeeds and leaves 4; a second write of 6 stores
    // 4, reports 4 written and fails.
    uint32_t n = std::min(size, accept);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    into.insert(into.end(), p, p + n);
    // The unlimited value must not be counted down, or it would turn into an ordinary limit.
    if (accept != 0xFFFFFFFFu) accept -= n;
    if (written) *written = n;
    if (n < size) {
        plat::SetLastError(plat::kErrorNoData);  // the reader closed its end
        return false;
    }
    return true;
}

}  // namespace
}  // namespace detail

using namespace detail;

void SetStdOut(bool present) { F().stdOutPresent = present; }
void SetNoStdHandles() { F().noStdHandles = true; }
std::string StdOutBytes() { return F().stdOut; }
void ServePipe(const std::u16string& name, uint32_t acceptBytes) {
    // Serving a name again starts it over, with no bytes and no recorded flags.
    F().servers[Lower(name)] = Server{acceptBytes, {}, std::nullopt};
}
std::vector<uint8_t> PipeBytes(const std::u16string& name) {
    auto it = F().servers.find(Lower(name));
    // A pipe that was never served and one that received nothing both give an empty vector.
    return it == F().servers.end() ? std::vector<uint8_t>{} : it->second.bytes;
}
std::optional<uint32_t> PipeOpenFlags(const std::u16string& name) {
    auto it = F().servers.find(Lower(name));
    return it == F().servers.end() ? std::nullopt : it->second.openFlags;
}
plat::Handle ReadablePipe(std::vector<uint8_t> bytes, uint32_t chunk) {
    auto p = std::make_unique<ReadPipe>();
    p->bytes = std::move(bytes);
    p->chunk = chunk;
    return NewHandle(std::move(p));
}
plat::Handle WritablePipe(uint32_t acceptBytes) {
    auto p = std::make_unique<WritePipe>();
    p->accept = acceptBytes;
    return NewHandle(std::move(p));
}
std::vector<uint8_t> WrittenBytes(plat::Handle writable) {
    auto* p = As<WritePipe>(writable);
    return p ? p->bytes : std::vector<uint8_t>{};
}

}  // namespace sim

namespace plat {
using namespace sim::detail;

Handle CreateFileW(const char16_t* name, uint32_t access, uint32_t share, uint32_t creation,
                   uint32_t flagsAndAttributes) {
    if (auto f = Call("CreateFileW", Utf8(name),
                      "access=" + Hex(access) + " share=" + Hex(share) + " creation=" + std::to_string(creation) +
                          " flags=" + Hex(flagsAndAttributes))) {
        SetLastError(static_cast<uint32_t>(*f));
        return kInvalidHandle;
    }
    // Anything but a pipe is a file on the disk.
    if (Lower(name).rfind(u"\\\\.\\pipe\\", 0) != 0) return OpenDiskFile(name, access, share, creation, flagsAndAttributes);
    auto it = F().servers.find(Lower(name));
    // A client can only open a pipe that is served; the creating modes are answered as not found.
    if (it == F().servers.end() || creation != kOpenExisting) {
        SetLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    // An inbound pipe's client must ask for write access and cannot read.
    if (!(access & kGenericWrite) || (Granted(access, kFileMapping) & kFileReadData)) {
        SetLastError(kErrorAccessDenied);
        return kInvalidHandle;
    }
    // Recorded only once the open is certain to succeed; a refused client leaves the earlier
    // value.
    it->second.openFlags = flagsAndAttributes;
    auto client = std::make_unique<PipeClient>();
    client->server = it->first;
    return NewHandle(std::move(client));
}

bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written) {
    // Cleared first so that every failing path below reports 0 bytes, except a partly accepted
    // write, which sets its own count.
    if (written) *written = 0;
    if (auto f = Call("WriteFile", std::to_string(size))) return Fail(static_cast<uint32_t>(*f));
    // Compared by address before Lookup, since this object was never entered through NewHandle.
    if (file == &g_stdOut) {
        F().stdOut.append(static_cast<const char*>(data), size);
        if (written) *written = size;
        return true;
    }
    HandleObject* h = Lookup(file);
    if (auto* c = dynamic_cast<PipeClient*>(h)) {
        Server& server = F().servers[c->server];
        return Accept(server.accept, server.bytes, data, size, written);
    }
    if (auto* w = dynamic_cast<WritePipe*>(h)) return Accept(w->accept, w->bytes, data, size, written);
    // A read end has no write access.
    if (dynamic_cast<ReadPipe*>(h)) return Fail(kErrorAccessDenied);
    // An empty answer means the object is no disk file, which leaves only the invalid handle
    // error.
    if (auto done = WriteDiskHandle(h, data, size, written)) return *done;
    return Fail(kErrorInvalidHandle);
}

// Not logged, so no failure can be injected here; a test shapes reads through the bytes and the
// chunk size.
bool ReadFile(Handle file, void* data, uint32_t size, uint32_t* read) {
    if (read) *read = 0;
    HandleObject* h = Lookup(file);
    auto* p = dynamic_cast<ReadPipe*>(h);
    if (p == nullptr) {
        if (auto done = ReadDiskHandle(h, data, size, read)) return *done;
        // Write ends have no read access.
        bool writeEnd = dynamic_cast<PipeClient*>(h) || dynamic_cast<WritePipe*>(h);
        return Fail(writeEnd ? kErrorAccessDenied : kErrorInvalidHandle);
    }
    size_t left = p->bytes.size() - p->at;
    // A drained pipe counts as one whose writer has gone: the reader gets an error, not a
    // successful read of 0 bytes.
    if (left == 0) return Fail(kErrorBrokenPipe);
    // Ten bytes with a chunk of 4, read with a size of 8, arrive as 4, 4 and 2; the next read
    // fails.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>({left, size, p->chunk}));
    std::memcpy(data, p->bytes.data() + p->at, n);
    p->at += n;
    if (read) *read = n;
    return true;
}

bool GetFileInformationByHandle(Handle file, FileInformation* info) {
    if (auto f = Call("GetFileInformationByHandle")) return Fail(static_cast<uint32_t>(*f));
    // Pipe ends and standard output are not disk files, so they end in the invalid handle error.
    if (auto done = DiskHandleInformation(Lookup(file), info)) return *done;
    return Fail(kErrorInvalidHandle);
}

bool SetEndOfFile(Handle file) {
    if (auto f = Call("SetEndOfFile")) return Fail(static_cast<uint32_t>(*f));
    if (auto done = SetEndOfDiskHandle(Lookup(file))) return *done;
    return Fail(kErrorInvalidHandle);
}

Handle GetStdHandle(uint32_t which) {
    if (F().noStdHandles) return nullptr;
    if (which != kStdOutputHandle || !F().stdOutPresent) return kInvalidHandle;
    return &g_stdOut;
}

}  // namespace plat
