// The stand-in's component query, answered by the host's QueryInterface:
// which named host components run, as the test says.
#include <tarv/agent/component_query.h>

#include "host_state.h"

namespace standin {

namespace {

std::string Narrow(const char16_t* name) {
    std::string out;
    for (const char16_t* p = name; p != nullptr && *p != 0; ++p) out += *p < 0x80 ? static_cast<char>(*p) : '?';
    return out;
}

class ComponentQuery final : public Object<IComponentQuery> {
public:
    explicit ComponentQuery(State& s) : Object(s, "IComponentQuery", true) {}
    bool IsPresent(const char16_t* name) override {
        if (s.Log("ComponentQuery.IsPresent " + Narrow(name))) return false;
        if (name == nullptr) return false;
        return s.With([&] { return s.presentComponents.count(name) != 0; });
    }
};

}  // namespace

void InstallComponentQuery(State& s) {
    s.Offer(IComponentQuery::kIid, new ComponentQuery(s), ByQuery::WhenOffered, 0);
    s.offered.insert({IComponentQuery::kIid.w0, IComponentQuery::kIid.w1, IComponentQuery::kIid.w2,
                      IComponentQuery::kIid.w3});
}

// ---- facade ---------------------------------------------------------------------

void ServiceHost::SetComponentPresent(const std::u16string& name, bool present) {
    state_->With([&] {
        if (present) state_->presentComponents.insert(name);
        else state_->presentComponents.erase(name);
        return 0;
    });
}

}  // namespace standin
