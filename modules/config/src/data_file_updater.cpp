#include "data_file_updater.h"

#include <algorithm>
#include <new>

#include <tarv/framework/factory.h>
#include <tarv/framework/values.h>
#include <tarv/modules/trace.h>
#include <tarv/platform/clock.h>
#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/module.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/process.h>

#include "config_query.h"
#include "global_settings.h"
#include "product_folders.h"
#include "runtime_libraries.h"
#include "serializable_list_int.h"

namespace ctrlcfg {

namespace {
using namespace tarv_module;

// Messages of this file: 1 the services not opened; 2 an update refused at
// once; 3 the data folder or copy failed; 4 the delivered file refused and
// the installed one put back; 5 a profile that failed; 6 the signed
// executable's start; 7 an update applied; 8 a call that raised.
constexpr plat::Guid kTraceFile{
    0xC39E5B17, 0x82D4, 0x4A6F, {0x95, 0x3B, 0x1E, 0x7C, 0xA0, 0x46, 0xD8, 0x2F}};

constexpr uint32_t kDataFolderUnits = 32767;
constexpr char16_t kZoneChecks[] = u"SEE_MASK_NOZONECHECKS";
constexpr char16_t kPreviousSuffix[] = u".previous";

// _wtoi of a part of a text (a copy: the conversion must not read on).
int32_t PartOf(std::u16string_view text, size_t start, size_t length) {
    const std::u16string_view part = text.substr(std::min(start, text.size()), length);
    return DecimalToInt32(part.data(), part.size());
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Days since 1970-01-01 of a civil date (month 1-12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The environment this process would give a child, with zone checks
// suppressed for the child only: this process's own stays as it is.
// Names sort without regard to case, as Windows keeps the block.
std::u16string ChildEnvironment() {
    std::vector<std::u16string> strings;
    char16_t* block = plat::GetEnvironmentStringsW();
    if (block != nullptr) {
        for (const char16_t* p = block; *p != 0; p += std::char_traits<char16_t>::length(p) + 1) {
            strings.emplace_back(p);
        }
        plat::FreeEnvironmentStringsW(block);
    }
    auto nameOf = [](const std::u16string& s) {
        // "=C:=C:\..." names start after their first '='.
        const size_t eq = s.find(u'=', 1);
        std::u16string name = s.substr(0, eq);
        for (char16_t& c : name) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        }
        return name;
    };
    const std::u16string wanted = nameOf(std::u16string(kZoneChecks) + u"=");
    strings.erase(std::remove_if(strings.begin(), strings.end(),
                                 [&](const std::u16string& s) { return nameOf(s) == wanted; }),
                  strings.end());
    const std::u16string ours = std::u16string(kZoneChecks) + u"=1";
    auto at = std::find_if(strings.begin(), strings.end(),
                           [&](const std::u16string& s) { return s[0] != u'=' && nameOf(s) > wanted; });
    strings.insert(at, ours);
    std::u16string out;
    for (const std::u16string& s : strings) {
        out += s;
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

// The folder of this process's program, with its separator; empty when it
// is not known (the loader then takes this module's own folder).
std::u16string ProgramFolder() {
    char16_t path[260];
    const uint32_t n = plat::GetModuleFileNameW(path, 260);
    if (n == 0 || n >= 260) {
        return {};
    }
    std::u16string folder(path, n);
    const size_t slash = folder.find_last_of(u"\\/");
    if (slash != std::u16string::npos) {
        folder.resize(slash + 1);
    }
    return folder;
}

// A store's ids of a profile, never more than the count it gave; false when
// the listing failed.
bool ReadItemIds(IConfigStore* store, int32_t profile, std::vector<uint32_t>* ids) {
    ids->assign(store->GetItemCount(profile), 0);
    uint32_t got = static_cast<uint32_t>(ids->size());
    if (!ids->empty() && store->GetItemIds(profile, ids->data(), &got) < 0) {
        ids->clear();
        return false;
    }
    ids->resize(std::min<size_t>(got, ids->size()));
    return true;
}

template <class F>
TarvResult Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        Trace(kTraceFile, kError, 8, u"update: no memory");
        return TARV_E_FAIL;
    }
}

}  // namespace

// ---- names, versions and dates ----------------------------------------------------

void ParseVersionText(std::u16string_view text, uint32_t version[4]) {
    if (text.empty()) {
        return;
    }
    constexpr size_t kStart[4] = {0, 2, 4, 6}, kLength[4] = {2, 2, 2, 4};
    for (size_t k = 0; k < 4 && text.size() >= kStart[k]; ++k) {
        version[k] = static_cast<uint32_t>(PartOf(text, kStart[k], kLength[k]));
    }
}

int64_t UtcSecondsOf(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    const int64_t y = year + FloorDiv(month - 1, 12);
    const int64_t m = month - 1 - FloorDiv(month - 1, 12) * 12 + 1;
    const int64_t seconds = (DaysFromCivil(y, m, 1) + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
    constexpr int64_t kLast = 32535215999;  // 3000-12-31 23:59:59
    return seconds < 0 || seconds > kLast ? -1 : seconds;
}

bool ParseDateText(std::u16string_view text, int64_t* time) {
    // A text that ends at the seconds' start has none: unchanged, as a
    // shorter one is.
    if (text.size() <= 12) {
        return false;
    }
    *time = UtcSecondsOf(PartOf(text, 0, 4), PartOf(text, 4, 2), PartOf(text, 6, 2), PartOf(text, 8, 2),
                         PartOf(text, 10, 2), PartOf(text, 12, 2));
    return true;
}

bool TextsFromDeliveredName(std::u16string_view path, std::u16string* version, std::u16string* date) {
    // _wsplitpath_s into a name of 43 units and an extension of 4.
    const size_t slash = path.find_last_of(u"\\/:");
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(u'.');
    const std::u16string_view ext = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
    name = name.substr(0, dot == std::u16string_view::npos ? name.size() : dot);
    if (name.size() > 43 || ext.size() > 4) {
        return false;
    }
    std::u16string s(name);
    const size_t first = s.find(u'_');
    if (first != std::u16string::npos) {
        s.erase(0, first + 1);
    }
    *version = s.substr(0, 10);
    const size_t second = s.find(u'_', 1);
    if (second != std::u16string::npos) {
        s.erase(0, second + 1);
    }
    *date = s.substr(0, 15);
    if (date->size() > 8) {
        date->erase(8, 1);  // the separator between date and time
    }
    return true;
}

// ---- life ---------------------------------------------------------------------

CCfgFile* CCfgFile::Create(ITarvHost* host, IConfigurable* configurable, IConfigStore* store) {
    if (configurable == nullptr || store == nullptr) {
        return nullptr;
    }
    CCfgFile* self = new (std::nothrow) CCfgFile(host, configurable, store);
    if (self == nullptr) {
        return nullptr;
    }
    try {
        self->OpenServices();
        CLockGuard guard(self->lock_);
        self->ReadVersionAndDate();
    } catch (...) {
        Trace(kTraceFile, kError, 8, u"updater: no memory");
    }
    return self;
}

CCfgFile::CCfgFile(ITarvHost* host, IConfigurable* configurable, IConfigStore* store)
    : host_(host), configurable_(configurable), store_(store) {
    configurable_->AddRef();
    store_->AddRef();
}

CCfgFile::~CCfgFile() {
    for (ITarvInterface* held : {static_cast<ITarvInterface*>(dataStore_), static_cast<ITarvInterface*>(registry_),
                                 static_cast<ITarvInterface*>(transport_), static_cast<ITarvInterface*>(store_),
                                 static_cast<ITarvInterface*>(configurable_)}) {
        if (held != nullptr) {
            held->Release();
        }
    }
}

int32_t CCfgFile::Release() {
    const int32_t left = refs_.Decrement();
    if (left == 0) {
        DeletingDestructor(1);
    }
    return left;
}

void* CCfgFile::DeletingDestructor(uint32_t flags) {
    this->~CCfgFile();
    if (flags & 1) {
        ::operator delete(this);
    }
    return static_cast<IUpdateFileSubscription*>(this);
}

TarvResult CCfgFile::QueryInterface(TarvIid iid, void** out) {
    if (out == nullptr) {
        return TARV_E_INVALIDARG;
    }
    void* view = nullptr;
    if (iid == IUpdateFileSubscription::kIid) {
        view = static_cast<IUpdateFileSubscription*>(this);
    } else if (iid == IUpdateMaster::kIid) {
        view = static_cast<IUpdateMaster*>(this);
    } else if (iid == IUpdateable::kIid) {
        view = static_cast<IUpdateable*>(this);
    } else {
        return TARV_E_NOINTERFACE;
    }
    AddRef();
    *out = view;
    return 0;
}

bool CCfgFile::OpenServices() {
    void* got = nullptr;
    if (host_ == nullptr || host_->GetService(COMPONENT_HOST_SERVICES, IConfigService::kIid, &got) < 0 ||
        got == nullptr) {
        Trace(kTraceFile, kError, 1, u"updater: the host gives no configuration service");
        return false;
    }
    TarvPtr<IConfigService> service(static_cast<IConfigService*>(got));
    auto replace = [](auto*& held, auto* fresh) {
        if (held != nullptr) {
            held->Release();
        }
        held = fresh;
    };
    replace(transport_, service->GetTransport());
    replace(registry_, service->GetRegistry());
    TarvPtr<ITarvInterface> container(
        service->OpenContainer(COMPONENT_CONFIG_DATA_FILE, kContainerDataFile, CTarvFactory::GetInstance()));
    replace(dataStore_, TarvQuery<IConfigStore>(container.Get()).Detach());
    if (dataStore_ == nullptr) {
        Trace(kTraceFile, kError, 1, u"updater: no data-file store");
        return false;
    }
    reloaded_ = dataStore_->Reload();
    return true;
}

void CCfgFile::ReadVersionAndDate() {
    TarvLocalValue<std::u16string> text;
    if (store_->GetValue(0, item::kDataFileDate, &text) == 0) {
        ParseDateText(text.Value(), &fileTime_);
    }
    text.Value().clear();
    if (store_->GetValue(0, item::kDataFileVersion, &text) == 0) {
        ParseVersionText(text.Value(), fileVersion_);
    }
}

// ---- the subscription ---------------------------------------------------------------

int64_t CCfgFile::GetFileTime() {
    CLockGuard guard(lock_);
    return fileTime_;
}

void CCfgFile::GetFileVersion(uint32_t version[4]) {
    if (version == nullptr) {
        return;
    }
    CLockGuard guard(lock_);
    std::copy(std::begin(fileVersion_), std::end(fileVersion_), version);
}

uint32_t CCfgFile::GetId() { return COMPONENT_CONFIG_GLOBAL; }

TarvResult CCfgFile::GetSubscriptions(IList<ITarvInterface*>* list) {
    if (list == nullptr) {
        return TARV_E_FAIL;
    }
    AddRef();
    ITarvInterface* subscription = static_cast<IUpdateFileSubscription*>(this);
    list->PushBack(&subscription);
    return 0;
}

TarvResult CCfgFile::Accepts(uint32_t component, uint32_t kind) {
    return component == COMPONENT_CONFIG_GLOBAL && kind == 1 ? 0 : TARV_E_FAIL;
}

TarvResult CCfgFile::GetVersion(uint32_t subscriptionId, uint32_t version[4], int64_t* time) {
    if (subscriptionId != SUBSCRIPTION_CONFIG_DATA_FILE) {
        return TARV_E_FAIL;
    }
    return Guarded([&] {
        CLockGuard guard(lock_);
        ReadVersionAndDate();
        if (version != nullptr) {
            std::copy(std::begin(fileVersion_), std::end(fileVersion_), version);
        }
        if (time != nullptr) {
            *time = fileTime_;
        }
        return TarvResult(0);
    });
}

// ---- applying a delivered file ---------------------------------------------------------

TarvResult CCfgFile::ApplyUpdate(uint32_t subscriptionId, const char16_t* deliveredPath, uint32_t* out) {
    if (deliveredPath == nullptr || out == nullptr || subscriptionId != SUBSCRIPTION_CONFIG_DATA_FILE) {
        Trace(kTraceFile, kError, 2, u"update refused: ", Hex{subscriptionId});
        return TARV_E_INVALIDARG;
    }
    *out = 0;
    return Guarded([&] {
        // Update threads may deliver at once: one update at a time.
        CLockGuard guard(lock_);
        return Apply(deliveredPath);
    });
}

TarvResult CCfgFile::Apply(const char16_t* deliveredPath) {
    // The version and date are made ready first: taking them after the
    // update asks for no memory, so an applied update is answered as one.
    TarvLocalValue<std::u16string> version, date;
    const bool named = TextsFromDeliveredName(deliveredPath, &version.Value(), &date.Value());
    bool started = false;
    TarvResult result = TARV_E_FAIL;
    if (RunIfSigned(deliveredPath, &started)) {
        result = started ? 0 : TARV_E_FAIL;
    } else {
        result = ApplyDataFile(deliveredPath);
    }
    if (result == 0) {
        if (named) {
            TakeVersionAndDate(version, date);
        }
        Trace(kTraceFile, kInformation, 7, u"update applied: ", deliveredPath);
    }
    return result;
}

bool CCfgFile::RunIfSigned(const char16_t* deliveredPath, bool* started) {
    const std::u16string folder = ProgramFolder();
    if (!LoadSignExtractorLibrary(folder.c_str())) {
        return false;  // no extractor: a data file
    }
    RuntimeLibrary& lib = SignExtractorLibrary();
    const OnExit unload([&lib] { lib.Release(); });
    bool isSigned = false;
    if (EntryAs<BirqdsexInitLibraryFn>(lib, kDsexInit)(1) != 0) {
        const OnExit release([&lib] { EntryAs<BirqdsexReleaseLibraryFn>(lib, kDsexRelease)(); });
        IBirqSignExtractor* extractor = EntryAs<BirqdsexGetSignExtractorFn>(lib, kDsexGetExtractor)();
        uint8_t output[kSignExtractorOutputSize];
        if (extractor != nullptr && extractor->ExtractSignature(deliveredPath, output, 0) == 0) {
            isSigned = true;
            *started = RunSignedExecutable(extractor, deliveredPath);
        }
    }
    return isSigned;
}

// The program is copied into a folder of its own that only the system and
// administrators may write, made fresh for this start; the copy is held
// open sharing nothing but reading from before it is checked until the
// process has started, so the checked copy is the one that runs.
bool CCfgFile::RunSignedExecutable(IBirqSignExtractor* extractor, const char16_t* deliveredPath) {
    char16_t temp[261];
    const uint32_t n = plat::GetTempPathW(261, temp);
    if (n == 0 || n > 260) {
        Trace(kTraceFile, kError, 6, u"signed executable not started: no temporary folder");
        return false;
    }
    std::u16string folder;
    static uint32_t s_sequence = 0;
    for (int attempt = 0; attempt < 16 && folder.empty(); ++attempt) {
        char16_t name[24];
        uint32_t tag = plat::GetTickCount() * 2654435761u ^ plat::GetCurrentProcessId() * 40503u ^ ++s_sequence;
        for (int i = 0; i < 8; ++i, tag >>= 4) {
            name[7 - i] = u"0123456789ABCDEF"[tag & 0xF];
        }
        name[8] = 0;
        std::u16string candidate = std::u16string(temp, n);
        if (candidate.back() != u'\\') candidate.push_back(u'\\');
        candidate += u"Tarv-" + std::u16string(name);
        // A folder that exists already (planted or not) is never used.
        if (plat::CreateDirectoryW(candidate.c_str(), kPrivateFolderSddl)) {
            folder = candidate;
        } else if (plat::GetLastError() != plat::kErrorAlreadyExists) {
            break;
        }
    }
    if (folder.empty()) {
        Trace(kTraceFile, kError, 6, u"signed executable not started: no private folder: ", Dec{plat::GetLastError()});
        return false;
    }
    const std::u16string target = folder + u"\\" + kSignedExecutableName;
    // The copy and its folder go at the next restart, however the start ends.
    const OnExit scheduled([&] {
        plat::MoveFileExW(target.c_str(), nullptr, plat::kMovefileDelayUntilReboot);
        plat::MoveFileExW(folder.c_str(), nullptr, plat::kMovefileDelayUntilReboot);
    });
    bool started = false;
    if (!plat::CopyFileW(deliveredPath, target.c_str(), true)) {
        Trace(kTraceFile, kError, 6, u"signed executable not started: copy failed: ", Dec{plat::GetLastError()});
    } else {
        plat::ScopedHandle held(
            plat::CreateFileW(target.c_str(), plat::kGenericRead, plat::kFileShareRead, plat::kOpenExisting, 0));
        uint8_t output[kSignExtractorOutputSize];
        if (!held) {
            Trace(kTraceFile, kError, 6, u"signed executable not started: copy not held: ", Dec{plat::GetLastError()});
        } else if (extractor->ExtractSignature(target.c_str(), output, 0) != 0) {
            Trace(kTraceFile, kError, 6, u"signed executable not started: the copy is not signed");
        } else {
            std::u16string environment = ChildEnvironment();
            plat::ProcessInformation info{};
            started = plat::CreateProcessW(target.c_str(), nullptr, false,
                                           plat::kNormalPriorityClass | plat::kCreateUnicodeEnvironment,
                                           environment.c_str(), plat::StartupInfo{0, 0}, &info);
            if (started) {
                plat::CloseHandle(info.thread);
                plat::CloseHandle(info.process);
                Trace(kTraceFile, kInformation, 6, u"signed executable started: ", target);
            } else {
                Trace(kTraceFile, kError, 6, u"signed executable not started: ", Dec{plat::GetLastError()});
            }
        }
    }
    return started;
}

// The installed file is kept aside while the delivered one is tried: a file
// that cannot be read, or has no profiles, is refused and the installed one
// put back whole; so is every file whose update ends otherwise than by
// answering (an allocation failure on the way).
TarvResult CCfgFile::ApplyDataFile(const char16_t* deliveredPath) {
    std::u16string data(kDataFolderUnits, u'\0');
    if (!GetDataFolder(data.data(), kDataFolderUnits)) {
        Trace(kTraceFile, kError, 3, u"update: no data folder");
        return TARV_E_FAIL;
    }
    data.resize(std::char_traits<char16_t>::length(data.c_str()));
    const std::u16string installed = data + u"\\CfgData\\" + kDataFileName;
    const std::u16string previous = installed + kPreviousSuffix;
    const bool hadFile = plat::GetFileAttributesW(installed.c_str()) != plat::kInvalidFileAttributes;
    if (hadFile && !plat::CopyFileW(installed.c_str(), previous.c_str(), false)) {
        Trace(kTraceFile, kError, 3, u"update: the installed file cannot be kept aside: ", Dec{plat::GetLastError()});
        return TARV_E_FAIL;
    }
    bool delivered = false;  // the delivered file went in: the store must read the installed one again
    OnExit putBack([&] {
        if (hadFile) {
            plat::MoveFileExW(previous.c_str(), installed.c_str(),
                              plat::kMovefileReplaceExisting | plat::kMovefileWriteThrough);
        } else {
            plat::DeleteFileW(installed.c_str());
        }
        if (delivered && dataStore_ != nullptr) {
            dataStore_->Reload();
        }
    });
    if (!plat::CopyFileW(deliveredPath, installed.c_str(), false)) {
        Trace(kTraceFile, kError, 3, u"update: copy failed: ", Dec{plat::GetLastError()});
        return TARV_E_FAIL;  // a copy that stopped half way leaves no torn file
    }
    delivered = true;
    bool applied = false;
    const TarvResult result = Load(&applied);
    if (!applied) {
        Trace(kTraceFile, kError, 4, u"update refused: the delivered file gave nothing: ", Result(result));
        return TARV_E_FAIL;
    }
    putBack.Dismiss();
    if (hadFile) {
        plat::DeleteFileW(previous.c_str());
    }
    return result;
}

TarvResult CCfgFile::Load(bool* applied) {
    *applied = false;
    if (!OpenServices()) {
        return TARV_E_FAIL;
    }
    if (reloaded_ < 0) {
        return reloaded_;  // the host could not read the delivered file
    }
    const uint32_t count = dataStore_->GetProfileCount();
    std::vector<int32_t> profiles(count);
    uint32_t got = count;
    if (count == 0 || dataStore_->GetProfiles(profiles.data(), &got) < 0 || got == 0) {
        return TARV_E_FAIL;
    }
    profiles.resize(std::min(got, count));
    *applied = true;

    TarvResult first = 0;
    bool handled = false;
    for (int32_t profile : profiles) {
        bool reached = false;
        const TarvResult r = LoadProfile(profile, &reached);
        handled = handled || reached;
        if (reached && r != 0) {
            Trace(kTraceFile, kError, 5, u"update: profile ", Dec{profile}, u" answered ", Result(r));
            if (first == 0) {
                first = r;  // a failed profile is not hidden by a later one
            }
        }
    }
    return handled ? first : TARV_E_FAIL;
}

TarvResult CCfgFile::LoadProfile(int32_t profile, bool* reached) {
    std::vector<uint32_t> ids;
    const bool listed = ReadItemIds(dataStore_, profile, &ids);
    // An id the store does not hold for profile 0 is announced to the
    // registry; a store that holds none yet has every id announced.
    std::vector<uint32_t> storeIds;
    if (registry_ != nullptr && listed && !ids.empty() && ReadItemIds(store_, 0, &storeIds)) {
        std::sort(storeIds.begin(), storeIds.end());
        for (uint32_t id : ids) {
            if (!std::binary_search(storeIds.begin(), storeIds.end(), id)) {
                registry_->AddItem(configurable_, id);
            }
        }
    }
    if (transport_ == nullptr) {
        return 0;
    }
    *reached = true;
    uint32_t handle = 0;
    TarvResult r = transport_->BeginTransaction(profile, &handle);
    if (r != 0) {
        return r;
    }
    // What the store took stays, however the profile ends.
    const OnExit storeCommit([this] { store_->Commit(); });
    CommittedTransaction transaction(transport_, handle);
    const std::vector<uint32_t> hostIds = QueryHostItemIds(transport_);
    for (size_t i = 0; i < ids.size() && r == 0; ++i) {
        const uint32_t id = ids[i];
        if (std::binary_search(hostIds.begin(), hostIds.end(), id)) {
            continue;
        }
        TarvPtr<ITarvSerializable> value;
        if (dataStore_->ReadValue(profile, id, value.Out()) < 0 || !value) {
            continue;  // an unreadable value is left out
        }
        r = store_->SetValue(0, profile, id, value.Get());
        if (r == 0) {
            r = transport_->Write(handle, profile, id, value.Get(), nullptr);
        }
    }
    const TarvResult committed = transaction.Commit();  // also after a failure
    return r != 0 ? r : committed;
}

void CCfgFile::TakeVersionAndDate(TarvLocalValue<std::u16string>& version, TarvLocalValue<std::u16string>& date) {
    store_->BeginUpdate(kVersionBatch);
    store_->SetValue(kVersionBatch, 0, item::kDataFileDate, &date);
    store_->SetValue(kVersionBatch, 0, item::kDataFileVersion, &version);
    store_->EndUpdate(kVersionBatch);
    store_->Commit();
    ParseVersionText(version.Value(), fileVersion_);
    ParseDateText(date.Value(), &fileTime_);
}

}  // namespace ctrlcfg
