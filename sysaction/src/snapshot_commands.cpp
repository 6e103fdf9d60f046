// The four snapshot commands: one engine per action, one record on the pipe.
#include "pipe_records.h"
#include "snapshot_engine.h"
#include "sysaction.h"
#include "text.h"
#include "trace.h"
#include "tarv/platform/file.h"
#include "tarv/platform/owners.h"
#include "tarv/platform/sync.h"

namespace sa {
namespace {

constexpr plat::Guid kFile{0x1C0E7B23, 0x5D3A, 0x4E1F, {0x8B, 0x02, 0x61, 0x9A, 0x44, 0x0D, 0x3E, 0x13}};
constexpr char16_t kPipeName[] = u"\\\\.\\pipe\\birqsysaction";

// The caller serves the pipe; whoever serves it learns who we are but may not
// act as us.
plat::ScopedHandle OpenPipe() {
    plat::ScopedHandle pipe(plat::CreateFileW(kPipeName, plat::kGenericWrite, 0, plat::kOpenExisting,
                                              plat::kSecuritySqosPresent | plat::kSecurityIdentification));
    if (!pipe) Trace(kFile, plat::kTraceLevelError, 1, u"pipe not opened " + Decimal(plat::GetLastError()));
    return pipe;
}

// The record, then the pipe closed.
void Send(plat::ScopedHandle pipe, VSSResult& record) {
    if (!record.Write(pipe.get())) Trace(kFile, plat::kTraceLevelError, 2, u"record not written whole");
}

// The engine's outcome as a record: its id and devices only when it succeeded.
void Fill(VSSSnapshotResult* record, bool ok, const SnapshotEngine& engine) {
    record->success = ok ? 1 : 0;
    if (!ok) return;
    record->setId = engine.setId;
    record->snapshotDevices = engine.snapshotDevices;
    record->volumeDevices = engine.volumeDevices;
}

// One fresh engine per id from argv[2] on, one entry each, in order.
template <class Action>
void ListCommand(const std::vector<std::u16string>& argv, Action action) {
    plat::ScopedHandle pipe = OpenPipe();
    if (!pipe) return;
    VSSSnapshotListResult list;
    list.success = 1;
    VssApi vss;  // one load for every id, unloaded after the last engine
    for (size_t i = 2; i < argv.size(); ++i) {
        SnapshotEngine engine(&vss);
        VSSSnapshotResult entry;
        action(engine, argv[i], &entry);
        list.entries.push_back(std::move(entry));
    }
    Send(std::move(pipe), list);
}

}  // namespace

void CreateSnapshotCommand(const std::vector<std::u16string>& argv) {
    plat::ScopedHandle pipe = OpenPipe();
    if (!pipe) return;
    bool incremental = argv.size() == 3 && EqualsNoCase(argv[2], u"/incremental");
    VSSSnapshotResult record;
    {
        SnapshotEngine engine;
        Fill(&record, engine.CreateSnapshotSet(incremental), engine);
    }
    Send(std::move(pipe), record);
}

void DeleteSnapshotCommand(const std::vector<std::u16string>& argv) {
    ListCommand(argv, [](SnapshotEngine& engine, const std::u16string& id, VSSSnapshotResult* entry) {
        Fill(entry, engine.DeleteSet(id), engine);
    });
}

void GetSnapshotVolumesCommand(const std::vector<std::u16string>& argv) {
    ListCommand(argv, [](SnapshotEngine& engine, const std::u16string& id, VSSSnapshotResult* entry) {
        bool ok = false;
        if (engine.Prepare()) {
            engine.setId = id;
            ok = engine.QuerySet();
        }
        Fill(entry, ok, engine);
        entry->setId = engine.setId;  // also when the set was not found
    });
}

void SetMaxSnapshotSizeCommand(const std::vector<std::u16string>& argv) {
    plat::ScopedHandle pipe = OpenPipe();
    if (!pipe) return;
    int64_t percent = ParseDecimal(argv[2]);
    bool ok = false;
    if (percent >= 1 && percent <= 100) {
        SnapshotEngine engine;
        ok = engine.SetMaximumSize(static_cast<uint32_t>(percent));
    } else {
        Trace(kFile, plat::kTraceLevelError, 3, u"percent out of 1..100: " + argv[2]);
    }
    VSSResult record;
    record.success = ok ? 1 : 0;
    Send(std::move(pipe), record);
}

}  // namespace sa
