#include <tarv/framework/factory.h>

namespace {
// Its destructor is the exit handler: the run time ties a static's
// destructor to the module that holds it, so it runs when the module is
// unloaded. A plain atexit can be bound to the process instead (a sanitizer
// runtime's does), and would call into an unloaded module at process exit.
struct ExitHandler {
    ~ExitHandler() { CTarvFactory::DestroyInstance(); }
};
}  // namespace

CTarvFactory* CTarvFactory::instance_ = nullptr;

CTarvFactory* CTarvFactory::CreateInstance() {
    instance_ = new CTarvFactory();
    return instance_;
}

void CTarvFactory::DestroyInstance() {
    CTarvFactory* factory = instance_;
    instance_ = nullptr;
    if (factory != nullptr) {
        factory->DeletingDestructor(1);
    }
}

void CTarvFactory::RegisterExitHandler() { static ExitHandler handler; }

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
