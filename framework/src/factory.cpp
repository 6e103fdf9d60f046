#include <tarv/framework/factory.h>

#include <cstdlib>

namespace {
// The module's factory: each deliverable linking the framework has its own.
CTarvFactory* g_factory = nullptr;

void DestroyAtExit() { CTarvFactory::DestroyInstance(); }
}  // namespace

CTarvFactory* CTarvFactory::GetInstance() {
    if (g_factory == nullptr) {
        g_factory = new CTarvFactory();
    }
    return g_factory;
}

CTarvFactory* CTarvFactory::Existing() { return g_factory; }

void CTarvFactory::DestroyInstance() {
    CTarvFactory* factory = g_factory;
    g_factory = nullptr;
    if (factory != nullptr) {
        factory->DeletingDestructor(1);
    }
}

void CTarvFactory::RegisterExitHandler() { std::atexit(&DestroyAtExit); }

void CTarvFactory::Register(const char16_t* typeName, TarvCreator creator) {
    const uint32_t hash = TarvHashName(typeName);
    for (size_t i = 0; i < hashes_.size(); ++i) {
        if (hashes_[i] == hash) {
            entries_[i].creator = creator;
            return;
        }
    }
    try {
        hashes_.reserve(hashes_.size() + 1);
        entries_.reserve(entries_.size() + 1);
    } catch (...) {
        return;
    }
    hashes_.push_back(hash);
    entries_.push_back(Entry{hash, creator});
}

TarvCreator CTarvFactory::Lookup(const char16_t* typeName) {
    const uint32_t hash = TarvHashName(typeName);
    for (size_t i = 0; i < hashes_.size(); ++i) {
        if (hashes_[i] == hash) {
            return entries_[i].creator;
        }
    }
    return nullptr;
}

ITarvSerializable* CTarvFactory::Create(const char16_t* typeName) {
    TarvCreator creator = Lookup(typeName);
    return creator != nullptr ? creator() : nullptr;
}

void* CTarvFactory::DeletingDestructor(uint32_t flags) {
    this->CTarvFactory::~CTarvFactory();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

TarvTypeRegistration::TarvTypeRegistration(const char16_t* typeName, TarvCreator creator) {
    try {
        CTarvFactory::GetInstance()->Register(typeName, creator);
    } catch (...) {
        // No factory could be had while the module loads: the type stays unknown.
    }
}
