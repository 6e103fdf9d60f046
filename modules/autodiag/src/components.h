// The components the guest object drives through its life cycle. Each
// grows with its own code (manager and catalog, configuration rules, memory
// diagnostic); the guest relies only on what is declared here.
#pragma once

#include <cstdint>

#include <tarv/agent/host.h>

namespace autodiag {

// The diagnostic manager singleton: owns the catalog and the status store.
class CDiagnosticManager {
public:
    // The singleton, created when absent; null when it cannot be created.
    static CDiagnosticManager* GetInstance();
    // Null when none exists; never creates one.
    static CDiagnosticManager* Existing();
    // Tears the singleton down (Stop's step).
    static void Destroy();

    // Takes the catalog text from the host's resource provider and has the
    // host's XML service parse it. True when the catalog is loaded.
    bool LoadCatalog(ITarvHost* host);
    bool CatalogLoaded() const { return catalogLoaded_; }

private:
    CDiagnosticManager() = default;
    ~CDiagnosticManager() = default;

    bool catalogLoaded_ = false;
};

// The configuration-rule table singleton.
class CConfigRuleTable {
public:
    static CConfigRuleTable* GetInstance();
    static void Destroy();

private:
    CConfigRuleTable() = default;
    ~CConfigRuleTable() = default;
};

// The memory diagnostic singleton, held by a counted reference.
class CMemoryDiagnostic {
public:
    // A counted reference, the singleton created when absent; null on failure.
    static CMemoryDiagnostic* GetInstance();
    void AddRef();
    void Release();
    static int32_t LiveInstances();

private:
    CMemoryDiagnostic() = default;
    ~CMemoryDiagnostic() = default;

    volatile int32_t count_ = 1;
};

}  // namespace autodiag
