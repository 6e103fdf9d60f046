// The development host's step for the configuration-manager module, once it
// has started: its system constants and interface settings read through the
// host's transport and printed, then one update of the configuration data
// file delivered by the host's update system, a damaged one refused, and a
// signed program started. The product's setup keys and folders are made for
// it first (in Wine's registry and disk, or the simulated ones natively).
#if defined(_WIN32)
#include <winsock2.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include <tarv/agent/components.h>
#include <tarv/agent/config_items.h>
#include <tarv/framework/configurable.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/values.h>
#include <tarv/platform/file.h>
#include <tarv/platform/filesystem.h>
#include <tarv/platform/folders.h>
#include <tarv/platform/owners.h>
#include <tarv/platform/registry.h>
#include <tarv/standins/birqdsex_control.h>
#include <tarv/standins/service_host.h>

namespace {

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

bool PutFile(const std::u16string& path, const std::string& bytes) {
    plat::ScopedHandle file(plat::CreateFileW(path.c_str(), plat::kGenericWrite, 0, plat::kCreateAlways, 0));
    uint32_t written = 0;
    return file && plat::WriteFile(file.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
}

std::string FileOf(const std::u16string& path) {
    plat::ScopedHandle file(
        plat::CreateFileW(path.c_str(), plat::kGenericRead, plat::kFileShareRead, plat::kOpenExisting, 0));
    std::string out;
    char buffer[4096];
    uint32_t n = 0;
    while (file && plat::ReadFile(file.get(), buffer, sizeof buffer, &n) && n > 0) out.append(buffer, n);
    return out;
}

void PutSetupValue(const char16_t* keyName, const char16_t* name, const std::u16string& value) {
    plat::ScopedRegKey key;
    if (plat::RegCreateKeyExW(plat::kHkeyLocalMachine, keyName, 0, plat::kKeyWrite | plat::kKeyWow64_32Key,
                              key.receive(), nullptr) == 0) {
        plat::RegSetValueExW(key.get(), name, plat::kRegSz, value.c_str(),
                             static_cast<uint32_t>((value.size() + 1) * 2));
    }
}

// The first answer of a query of the host's transport, as text.
template <class T>
std::string Ask(IConfigTransport* transport, uint32_t id) {
    Tarv::ListInPlace<IConfigResult*, 1> results;
    std::string text = "(no answer)";
    if (transport->Query(0, id, &CSimpleSerializable<T>::CreateInstance, &results) >= 0) {
        IConfigResult** front = results.Front();
        if (front != nullptr && *front != nullptr) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>((*front)->status));
            text = code;
            if ((*front)->status == 0 && (*front)->value != nullptr) {
                T v{};
                GetSerializableValue((*front)->value, v);
                if constexpr (std::is_same_v<T, std::u16string>) {
                    text = "\"" + Narrow(v) + "\"";
                } else if constexpr (std::is_same_v<T, std::string>) {
                    text = "\"" + v + "\"";
                } else if constexpr (std::is_same_v<T, bool>) {
                    text = v ? "true" : "false";
                } else {
                    text = std::to_string(v);
                }
            }
        }
    }
    TarvReleaseConfigResults(results);
    return text;
}

template <class T>
void Show(IConfigTransport* transport, uint32_t id, const char* what) {
    std::printf("    0x%X %-26s %s\n", id, what, Ask<T>(transport, id).c_str());
}

void ShowDelivery(const char* what, const standin::ServiceHost::Delivery& d) {
    std::printf("  %s: ApplyUpdate 0x%X -> 0x%08X, version %u.%u.%u.%u, time %lld\n", what, d.subscriptionId,
                static_cast<uint32_t>(d.result), d.version[0], d.version[1], d.version[2], d.version[3],
                static_cast<long long>(d.time));
}

}  // namespace

void RunConfigStep(standin::ServiceHost& host, const std::u16string& programFolder) {
    void* got = nullptr;
    if (host.Host()->QueryInterface(IConfigTransport::kIid, &got) != 0 || got == nullptr) {
        std::printf("config step: the host has no transport\n");
        return;
    }
    TarvPtr<IConfigTransport> transport(static_cast<IConfigTransport*>(got));
#if defined(_WIN32)
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);  // as the service host has done
#endif
    // The product's setup keys: the install folder is this program's, the
    // data folder the company's and product's below the common one.
    char16_t common[plat::kMaxPath] = {};
    char16_t temp[plat::kMaxPath + 1] = {};
    if (plat::SHGetFolderPathW(plat::kCsidlCommonAppData, plat::kShgfpTypeCurrent, common) < 0 ||
        plat::GetTempPathW(plat::kMaxPath, temp) == 0) {
        std::printf("config step: no application-data or temporary folder\n");
        return;
    }
    PutSetupValue(u"SOFTWARE\\Vorna Security\\Tarv Av\\Setup", u"Path", programFolder);
    PutSetupValue(u"SOFTWARE\\Vorna Software\\Setup", u"InitialCompanyName", u"Vorna");
    PutSetupValue(u"SOFTWARE\\Vorna Software\\Setup", u"InitialProductName", u"TarvDevhost");
    const std::u16string data = std::u16string(common) + u"\\Vorna\\TarvDevhost";
    for (const std::u16string& f : {std::u16string(common) + u"\\Vorna", data, data + u"\\CfgData"}) {
        plat::CreateDirectoryW(f.c_str());
    }

    std::printf("System constants (0x4009700) through the host:\n");
    Show<std::u16string>(transport.Get(), kCfgMachineId, "machine id (QORMuid)");
    Show<int64_t>(transport.Get(), kCfgUtcNow, "UTC time");
    Show<uint64_t>(transport.Get(), kCfgSteadyMilliseconds, "steady clock, ms");
    Show<bool>(transport.Get(), kCfgOobeComplete, "out-of-box experience done");
    Show<std::u16string>(transport.Get(), kCfgMachineGuid, "MachineGuid");
    Show<uint32_t>(transport.Get(), kCfgManagementMode, "management mode");
    Show<uint32_t>(transport.Get(), kCfgProductEdition, "product edition");
    Show<std::u16string>(transport.Get(), kCfgDataFolder, "data folder");
    Show<std::string>(transport.Get(), kCfgInstallFolder, "install folder (UTF-8)");
    Show<int64_t>(transport.Get(), kCfgReferenceTime, "reference time");
    Show<std::u16string>(transport.Get(), kCfgHostName, "host name");
    Show<uint64_t>(transport.Get(), kCfgWorkingSet, "working set");
    Show<uint32_t>(transport.Get(), kCfgThreads, "threads");
    Show<uint32_t>(transport.Get(), kCfgCleanBoot, "clean boot");
    Show<uint32_t>(transport.Get(), kCfgHostUptime, "host uptime, s");
    Show<uint32_t>(transport.Get(), kCfgConstantFour, "constant");

    std::printf("Interface settings (0x4009800) through the host:\n");
    TarvLocalValue<bool> on{true};
    std::printf("    write 0x4009972 true -> 0x%08X\n",
                static_cast<uint32_t>(transport->Write(0, 11, kCfgInterfaceMemoryFlag, &on, nullptr)));
    Show<bool>(transport.Get(), kCfgInterfaceMemoryFlag, "memory-only flag");
    Show<bool>(transport.Get(), kCfgInterfacePasswordIsSet, "password is set");
    Show<std::u16string>(transport.Get(), kCfgInterfacePassword, "password (never answered)");
    TarvLocalValue<std::u16string> candidate{u""};
    std::printf("    check 0x40099B8 \"\" -> 0x%08X\n",
                static_cast<uint32_t>(transport->Write(0, 0, kCfgCheckInterfacePassword, &candidate, nullptr)));

    std::printf("Configuration data file through the host's update system:\n");
    const std::u16string installed = data + u"\\CfgData\\04F09000.dat";
    TarvLocalValue<uint32_t> three{3};
    TarvLocalValue<std::u16string> text{u"from the data file"};
    PutFile(installed, standin::ServiceHost::DataFileBytes({{0, 0x4009101u, &three}}));
    host.SetDataFile(installed);
    const std::u16string delivered = std::u16string(temp) + u"04F09000_0102030405_20230610_083000.dat";
    const std::string bytes = standin::ServiceHost::DataFileBytes({{0, 0x4009101u, &three}, {0, kCfgProductVersion, &text}});
    PutFile(delivered, bytes);
    ShowDelivery("data file", host.DeliverFile(COMPONENT_CONFIG_GLOBAL, delivered));
    std::printf("  installed file %s the delivered one; 0x4009015 now %s\n",
                FileOf(installed) == bytes ? "is" : "is NOT", Ask<std::u16string>(transport.Get(), kCfgProductVersion).c_str());

    const std::u16string damaged = std::u16string(temp) + u"04F09000_0102030406_20230611_000000.dat";
    PutFile(damaged, bytes.substr(0, bytes.size() / 2));
    ShowDelivery("damaged file", host.DeliverFile(COMPONENT_CONFIG_GLOBAL, damaged));
    std::printf("  installed file %s\n", FileOf(installed) == bytes ? "unchanged" : "CHANGED");

    // The agent's tool stand-in under the delivered program's name, signed.
    const std::string image = FileOf(programFolder + u"GlobalExe.EXE");
    const std::u16string program = std::u16string(temp) + u"04F09000_0102030407_20230612_000000.dat";
    PutFile(program, (image.empty() ? std::string("MZ") : image) + kBirqdsexTestSignature);
    ShowDelivery("signed program", host.DeliverFile(COMPONENT_CONFIG_GLOBAL, program));
    for (const std::u16string& f : {delivered, damaged, program}) plat::DeleteFileW(f.c_str());
    host.ClearCalls();
}
