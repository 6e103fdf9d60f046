// Seeds of the cache target, each in the three encodings the profile
// functions read (the ANSI code page, UTF-16LE and UTF-8 after their byte
// order marks): the status cache as the plug-in writes it (the status tests'
// golden copy) and caches that claim more than they hold or hold damaged
// values (first byte even); policy files with local configuration periods
// past, to come and no date (first byte odd).
#include <cstddef>
#include <string>

#include "seed_writer.h"

namespace tarv_fuzz {
extern const unsigned char kGoldenCache[];
extern const size_t kGoldenCacheSize;

namespace {

// The file in each encoding. Its texts are ASCII, so a byte is a unit.
void Encodings(SeedSink& out, const std::string& name, uint8_t head, const std::string& file) {
    out.Add(name + "-ansi", Prefixed(head, std::vector<uint8_t>(file.begin(), file.end())));
    std::vector<uint8_t> utf16{0xFF, 0xFE};
    for (char c : file) utf16.insert(utf16.end(), {static_cast<uint8_t>(c), 0});
    out.Add(name + "-utf16", Prefixed(head, utf16));
    std::vector<uint8_t> utf8{0xEF, 0xBB, 0xBF};
    utf8.insert(utf8.end(), file.begin(), file.end());
    out.Add(name + "-utf8", Prefixed(head, utf8));
}

constexpr uint8_t kCache = 0;
constexpr uint8_t kPolicy = 1;

}  // namespace

void WriteSeeds(SeedSink& out) {
    Encodings(out, "cache-golden", kCache,
              std::string(reinterpret_cast<const char*>(kGoldenCache), kGoldenCacheSize));
    const std::string time = "[COMMON]\r\nDiagnosticTime=1700000000\r\n";
    for (const char* section : {"PROTECTION_STATUS", "SIG_FILES", "COMMUNICATION_STATS", "COMMUNICATION_STATUS"}) {
        Encodings(out, std::string("cache-count-") + section, kCache,
                  time + "[" + section + "]\r\nCount=4000000000\r\nProtectionID_0=2\r\nActivated_0=1\r\n"
                         "Type_0=1\r\nModuleType_0=3\r\n");
    }
    Encodings(out, "cache-damaged-values", kCache,
              time + "LastSigDate=C6070100010001000000000000000000D1\r\nProductVersion=\"quoted\"\r\n"
                     "MUID=" + std::string(200, 'M') + "\r\n[PROTECTION_STATUS]\r\nCount=-1\r\n"
                     "[SIG_FILES]\r\nCount=1\r\nType_0=x7\r\nDateTime_0=0007\r\n"
                     "[COMMUNICATION_STATS]\r\nCount=1\r\nTotalBytes_0=18446744073709551616\r\n"
                     "TotalTime_0=  42 \r\nLastErrorDate_0=E80701000100010000000000000000\r\n"
                     "[DATA_SEARCHING]\r\nIndexTermCount=-5\r\nIndexFileCount=+7\r\n");
    Encodings(out, "cache-without-time", kCache, "[COMMON]\r\nDiagnosticTime=soon\r\nGlobalAudit=1\r\n");
    Encodings(out, "cache-in-the-future", kCache,
              "[COMMON]\r\nDiagnosticTime=9999999999\r\n[PROTECTION_STATUS]\r\nCount=1\r\n"
              "ProtectionID_0=8388608\r\nLastSnapshot_0=E8070100010001000000000000000000F2\r\n");

    Encodings(out, "policy-to-come", kPolicy, "[LocalCfg]\r\nExpirationDate=31-12-2099 23:59\r\n");
    Encodings(out, "policy-past", kPolicy, "[LocalCfg]\r\nExpirationDate=1-1-2000 00:00\r\n[Keep]\r\nk=v\r\n");
    Encodings(out, "policy-no-date", kPolicy, "[LocalCfg]\r\nExpirationDate=30-02-2024 10:00\r\n");
    Encodings(out, "policy-no-time", kPolicy, "[LocalCfg]\r\nExpirationDate= 31 - 12 -2099\r\n");
    Encodings(out, "policy-empty", kPolicy, "[LocalCfg]\r\nExpirationDate=\r\n");
}

}  // namespace tarv_fuzz
