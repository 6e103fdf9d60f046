// Simulated WMI: a repository of namespaces, classes and instances behind
// the locator, services, enumerator and class-object methods.
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "com_object.h"
#include "tarv/platform/wmi.h"
#include "tarv/sim/wmi.h"

namespace sim {
namespace detail {
namespace {

struct ClassDef {
    std::u16string name;
    std::u16string key;  // lower case
    std::map<std::u16string, std::pair<std::u16string, uint16_t>> properties;  // lower -> (name, vt)
};
using Values = std::map<std::u16string, WmiValue>;  // lower property name -> value

struct Namespace {
    std::map<std::u16string, ClassDef> classes;         // lower class name
    std::map<std::u16string, std::vector<Values>> instances;
};

std::map<std::u16string, Namespace>& N() {
    static auto* namespaces = new std::map<std::u16string, Namespace>;  // never destroyed, as the call log
    return *namespaces;
}
const bool g_reset = OnReset([] { N().clear(); });

Namespace* FindNamespace(const std::u16string& ns) {
    auto it = N().find(Lower(ns));
    return it == N().end() ? nullptr : &it->second;
}
const ClassDef* FindClass(const std::u16string& ns, const std::u16string& cls) {
    Namespace* n = FindNamespace(ns);
    if (!n) return nullptr;
    auto it = n->classes.find(Lower(cls));
    return it == n->classes.end() ? nullptr : &it->second;
}
Values Empty(const ClassDef& c) {
    Values v;
    for (const auto& [lower, def] : c.properties) v[lower] = WmiValue{};
    return v;
}
std::u16string KeyOf(const ClassDef& c, const Values& v) {
    auto it = v.find(c.key);
    return it == v.end() || it->second.vt != plat::kVtBstr ? std::u16string() : Lower(it->second.text);
}

std::u16string Text(plat::Bstr s) { return s ? std::u16string(s, plat::SysStringLen(s)) : std::u16string(); }

// --- COM objects -----------------------------------------------------------

struct Locator : ComObject {
    bool Implements(const plat::Guid& iid) const override {
        return iid == kIidIUnknown || iid == plat::kIidIWbemLocator;
    }
};
struct Services : ComObject {
    std::u16string ns;
    bool Implements(const plat::Guid& iid) const override {
        return iid == kIidIUnknown || iid == plat::kIidIWbemServices;
    }
};
struct Object : ComObject {
    std::u16string ns;
    std::u16string cls;  // lower
    bool isClass = false;
    Values values;
    bool Implements(const plat::Guid& iid) const override {
        return iid == kIidIUnknown || iid == plat::kIidIWbemClassObject;
    }
};
struct Enumerator : ComObject {
    std::u16string ns, cls;
    std::vector<Values> items;
    size_t at = 0;
    bool Implements(const plat::Guid& iid) const override {
        return iid == kIidIUnknown || iid == plat::kIidIEnumWbemClassObject;
    }
};
const bool g_class = RegisterComClass(plat::kClsidWbemLocator, []() -> ComObject* { return new Locator; });

Object* NewObject(const std::u16string& ns, const ClassDef& c, bool isClass, Values values) {
    auto* o = new Object;
    o->ns = ns;
    o->cls = Lower(c.name);
    o->isClass = isClass;
    o->values = std::move(values);
    return o;
}

// --- WQL and object paths --------------------------------------------------

struct Query {
    std::u16string cls;
    std::u16string property;  // empty: no where clause
    bool like = false;
    std::u16string literal;
};

class Scanner {
public:
    explicit Scanner(std::u16string_view s) : s_(s) {}
    void Blanks() {
        while (i_ < s_.size() && (s_[i_] == u' ' || s_[i_] == u'\t')) ++i_;
    }
    std::u16string Word() {
        Blanks();
        size_t start = i_;
        auto wordUnit = [](char16_t c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
        };
        while (i_ < s_.size() && wordUnit(s_[i_])) ++i_;
        return std::u16string(s_.substr(start, i_ - start));
    }
    bool Keyword(std::u16string_view k) {
        size_t save = i_;
        if (Lower(Word()) == k) return true;
        i_ = save;
        return false;
    }
    bool Punct(char16_t c) {
        Blanks();
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    std::optional<std::u16string> Quoted() {
        Blanks();
        if (i_ >= s_.size() || (s_[i_] != u'\'' && s_[i_] != u'"')) return std::nullopt;
        const char16_t q = s_[i_++];
        std::u16string out;
        while (i_ < s_.size() && s_[i_] != q) {
            if (s_[i_] == u'\\' && i_ + 1 < s_.size()) ++i_;
            out.push_back(s_[i_++]);
        }
        if (i_ >= s_.size()) return std::nullopt;
        ++i_;
        return out;
    }
    bool AtEnd() {
        Blanks();
        return i_ == s_.size();
    }

private:
    std::u16string_view s_;
    size_t i_ = 0;
};

std::optional<Query> ParseQuery(std::u16string_view text) {
    Scanner sc(text);
    Query q;
    if (!sc.Keyword(u"select") || !sc.Punct(u'*') || !sc.Keyword(u"from")) return std::nullopt;
    q.cls = sc.Word();
    if (q.cls.empty()) return std::nullopt;
    if (sc.AtEnd()) return q;
    if (!sc.Keyword(u"where")) return std::nullopt;
    q.property = sc.Word();
    if (q.property.empty()) return std::nullopt;
    if (sc.Keyword(u"like")) q.like = true;
    else if (!sc.Punct(u'=')) return std::nullopt;
    auto literal = sc.Quoted();
    if (!literal || !sc.AtEnd()) return std::nullopt;
    q.literal = *literal;
    return q;
}

// WQL LIKE: % any run, _ any one unit; case-blind.
bool Like(std::u16string_view text, std::u16string_view pattern) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == u'%') {
        for (size_t i = 0; i <= text.size(); ++i)
            if (Like(text.substr(i), pattern.substr(1))) return true;
        return false;
    }
    if (text.empty()) return false;
    if (pattern[0] != u'_' && Lower(text.substr(0, 1)) != Lower(pattern.substr(0, 1))) return false;
    return Like(text.substr(1), pattern.substr(1));
}

struct Path {
    std::u16string cls;
    bool instance = false;  // else the class itself
    std::u16string key;     // empty: the class's one key
    std::u16string value;
};
std::optional<Path> ParsePath(std::u16string_view text) {
    Path p;
    size_t dot = text.find_first_of(u".=");
    p.cls = std::u16string(text.substr(0, dot));
    if (p.cls.empty()) return std::nullopt;
    if (dot == std::u16string_view::npos) return p;
    Scanner sc(text.substr(dot));
    if (sc.Punct(u'.')) {
        p.key = sc.Word();
        if (p.key.empty()) return std::nullopt;
    }
    auto value = sc.Punct(u'=') ? sc.Quoted() : std::nullopt;
    if (!value || !sc.AtEnd()) return std::nullopt;
    p.value = *value;
    p.instance = true;
    return p;
}

// An object's class as its namespace spells it, for the log.
std::string ClassText(const Object* o) {
    const ClassDef* c = o ? FindClass(o->ns, o->cls) : nullptr;
    return c ? Utf8(c->name) : std::string("?");
}

std::string Describe(const plat::Variant* v) {
    if (v == nullptr) return "vt=1";
    std::string out = "vt=" + std::to_string(v->vt);
    if (v->vt == plat::kVtBstr) out += " value=" + Utf8(Text(v->bstrVal));
    else if (v->vt == plat::kVtBool) out += " value=" + std::to_string(v->boolVal);
    else if (v->vt == plat::kVtI4) out += " value=" + std::to_string(v->lVal);
    return out;
}

}  // namespace
}  // namespace detail

using namespace detail;

WmiValue WmiText(const std::u16string& text) { return WmiValue{plat::kVtBstr, text, 0}; }
WmiValue WmiBool(int16_t raw) { return WmiValue{plat::kVtBool, {}, raw}; }

void AddWmiNamespace(const std::u16string& path) { N()[Lower(path)]; }
void AddWmiClass(const std::u16string& ns, const std::u16string& className, const std::u16string& key,
                 const std::map<std::u16string, uint16_t>& properties) {
    ClassDef c{className, Lower(key), {}};
    for (const auto& [name, vt] : properties) c.properties[Lower(name)] = {name, vt};
    N()[Lower(ns)].classes[Lower(className)] = std::move(c);
}
void AddWmiInstance(const std::u16string& ns, const std::u16string& className, const WmiInstance& values) {
    const ClassDef* c = FindClass(ns, className);
    if (!c) return;
    Values v = Empty(*c);
    for (const auto& [name, value] : values) v[Lower(name)] = value;
    FindNamespace(ns)->instances[Lower(className)].push_back(std::move(v));
}
std::vector<WmiInstance> WmiInstances(const std::u16string& ns, const std::u16string& className) {
    std::vector<WmiInstance> out;
    const ClassDef* c = FindClass(ns, className);
    if (!c) return out;
    for (const Values& v : FindNamespace(ns)->instances[Lower(className)]) {
        WmiInstance i;
        for (const auto& [lower, value] : v) i[c->properties.at(lower).first] = value;
        out.push_back(std::move(i));
    }
    return out;
}

}  // namespace sim

namespace plat {
using namespace sim::detail;
using sim::WmiValue;

HResult WbemConnectServer(WbemLocator* locator, Bstr networkResource, WbemServices** out) {
    *out = nullptr;
    std::u16string path = Text(networkResource);
    SIM_FAIL("IWbemLocator::ConnectServer", Utf8(path));
    if (!ComAs<Locator>(locator)) return kEFail;
    const std::u16string local = u"\\\\.\\";
    if (path.rfind(local, 0) == 0) path = path.substr(local.size());
    if (!FindNamespace(path)) return kWbemEInvalidNamespace;
    auto* s = new Services;
    s->ns = Lower(path);
    *out = reinterpret_cast<WbemServices*>(static_cast<ComObject*>(s));
    return kSOk;
}

HResult WbemExecQuery(WbemServices* services, Bstr language, Bstr query, int32_t flags, WbemEnum** out) {
    *out = nullptr;
    const std::u16string text = Text(query);
    if (auto f = Call("IWbemServices::ExecQuery", Utf8(text),
                      "language=" + Utf8(Text(language)) + " flags=" + Hex(static_cast<uint32_t>(flags))))
        return static_cast<HResult>(*f);
    auto* s = ComAs<Services>(services);
    if (!s || !query) return kWbemEInvalidParameter;
    if (Lower(Text(language)) != u"wql") return kWbemEInvalidQueryType;
    std::optional<Query> q = ParseQuery(text);
    if (!q) return kWbemEInvalidQuery;
    const ClassDef* c = FindClass(s->ns, q->cls);
    if (!c) return kWbemEInvalidClass;
    if (!q->property.empty() && !c->properties.count(Lower(q->property))) return kWbemEInvalidQuery;
    auto* e = new Enumerator;
    e->ns = s->ns;
    e->cls = Lower(c->name);
    for (const Values& v : FindNamespace(s->ns)->instances[Lower(c->name)]) {
        if (!q->property.empty()) {
            const WmiValue& value = v.at(Lower(q->property));
            if (value.vt != kVtBstr) continue;
            if (q->like ? !Like(value.text, q->literal) : Lower(value.text) != Lower(q->literal)) continue;
        }
        e->items.push_back(v);
    }
    *out = reinterpret_cast<WbemEnum*>(static_cast<ComObject*>(e));
    return kSOk;
}

HResult WbemEnumNext(WbemEnum* en, int32_t timeout, uint32_t count, WbemClassObject** objects,
                     uint32_t* returned) {
    if (auto f = Call("IEnumWbemClassObject::Next", "",
                      "timeout=" + std::to_string(timeout) + " count=" + std::to_string(count)))
        return static_cast<HResult>(*f);
    auto* e = ComAs<Enumerator>(en);
    if (!e || count == 0 || !objects || !returned) return kWbemEInvalidParameter;
    *returned = 0;
    const ClassDef* c = FindClass(e->ns, e->cls);
    while (*returned < count && e->at < e->items.size() && c) {
        objects[(*returned)++] =
            reinterpret_cast<WbemClassObject*>(static_cast<ComObject*>(NewObject(e->ns, *c, false, e->items[e->at++])));
    }
    return *returned == count ? kWbemSNoError : kWbemSFalse;
}

HResult WbemGetObject(WbemServices* services, Bstr objectPath, int32_t flags, WbemClassObject** out) {
    *out = nullptr;
    const std::u16string text = Text(objectPath);
    if (auto f = Call("IWbemServices::GetObject", Utf8(text), "flags=" + Hex(static_cast<uint32_t>(flags))))
        return static_cast<HResult>(*f);
    auto* s = ComAs<Services>(services);
    if (!s || !objectPath) return kWbemEInvalidParameter;
    std::optional<Path> p = ParsePath(text);
    if (!p) return kWbemEInvalidObjectPath;
    const ClassDef* c = FindClass(s->ns, p->cls);
    if (!c) return kWbemENotFound;
    if (!p->instance) {
        *out = reinterpret_cast<WbemClassObject*>(static_cast<ComObject*>(NewObject(s->ns, *c, true, Empty(*c))));
        return kSOk;
    }
    for (const Values& v : FindNamespace(s->ns)->instances[Lower(c->name)]) {
        if (KeyOf(*c, v) != Lower(p->value)) continue;
        *out = reinterpret_cast<WbemClassObject*>(static_cast<ComObject*>(NewObject(s->ns, *c, false, v)));
        return kSOk;
    }
    return kWbemENotFound;
}

HResult WbemSpawnInstance(WbemClassObject* classObject, int32_t flags, WbemClassObject** out) {
    *out = nullptr;
    auto* o = ComAs<Object>(classObject);
    SIM_FAIL("IWbemClassObject::SpawnInstance", ClassText(o));
    if (!o || flags != 0) return kWbemEInvalidParameter;
    if (!o->isClass) return kWbemEInvalidOperation;
    const ClassDef* c = FindClass(o->ns, o->cls);
    if (!c) return kWbemEInvalidClass;
    *out = reinterpret_cast<WbemClassObject*>(static_cast<ComObject*>(NewObject(o->ns, *c, false, Empty(*c))));
    return kSOk;
}

HResult WbemPut(WbemClassObject* object, const char16_t* name, int32_t flags, const Variant* value, int32_t type) {
    const std::u16string property = name ? name : u"";
    if (auto f = Call("IWbemClassObject::Put", Utf8(property),
                      Describe(value) + " flags=" + Hex(static_cast<uint32_t>(flags)) + " type=" + std::to_string(type)))
        return static_cast<HResult>(*f);
    auto* o = ComAs<Object>(object);
    if (!o || !name) return kWbemEInvalidParameter;
    const ClassDef* c = FindClass(o->ns, o->cls);
    if (!c) return kWbemEInvalidClass;
    auto def = c->properties.find(Lower(property));
    if (def == c->properties.end()) return kWbemENotFound;
    WmiValue v;
    const uint16_t vt = value ? value->vt : kVtNull;
    if (vt != kVtNull && vt != kVtEmpty) {
        if (vt != def->second.second) return kWbemETypeMismatch;
        v.vt = vt;
        if (vt == kVtBstr) v.text = Text(value->bstrVal);
        else if (vt == kVtBool) v.number = value->boolVal;
        else v.number = value->lVal;
    }
    o->values[Lower(property)] = v;
    return kSOk;
}

HResult WbemPutInstance(WbemServices* services, WbemClassObject* instance, int32_t flags) {
    auto* o = ComAs<Object>(instance);
    if (auto f = Call("IWbemServices::PutInstance", ClassText(o),
                      "flags=" + Hex(static_cast<uint32_t>(flags))))
        return static_cast<HResult>(*f);
    auto* s = ComAs<Services>(services);
    if (!s || !o || o->isClass || o->ns != s->ns) return kWbemEInvalidParameter;
    const ClassDef* c = FindClass(s->ns, o->cls);
    if (!c) return kWbemEInvalidClass;
    const std::u16string key = KeyOf(*c, o->values);
    if (key.empty()) return kWbemEIllegalNull;
    auto& stored = FindNamespace(s->ns)->instances[o->cls];
    auto it = std::find_if(stored.begin(), stored.end(), [&](const Values& v) { return KeyOf(*c, v) == key; });
    if (it != stored.end() && (flags & kWbemFlagCreateOnly)) return kWbemEAlreadyExists;
    if (it == stored.end() && (flags & kWbemFlagUpdateOnly)) return kWbemENotFound;
    if (it != stored.end()) *it = o->values;
    else stored.push_back(o->values);
    return kSOk;
}

HResult WbemDeleteInstance(WbemServices* services, Bstr objectPath, int32_t flags) {
    const std::u16string text = Text(objectPath);
    if (auto f = Call("IWbemServices::DeleteInstance", Utf8(text), "flags=" + Hex(static_cast<uint32_t>(flags))))
        return static_cast<HResult>(*f);
    auto* s = ComAs<Services>(services);
    if (!s || !objectPath) return kWbemEInvalidParameter;
    std::optional<Path> p = ParsePath(text);
    if (!p || !p->instance) return kWbemEInvalidObjectPath;
    const ClassDef* c = FindClass(s->ns, p->cls);
    if (!c) return kWbemEInvalidClass;
    if (!p->key.empty() && Lower(p->key) != c->key) return kWbemEInvalidObjectPath;
    auto& stored = FindNamespace(s->ns)->instances[Lower(c->name)];
    auto it = std::find_if(stored.begin(), stored.end(),
                           [&](const Values& v) { return KeyOf(*c, v) == Lower(p->value); });
    if (it == stored.end()) return kWbemENotFound;
    stored.erase(it);
    return kSOk;
}

}  // namespace plat
