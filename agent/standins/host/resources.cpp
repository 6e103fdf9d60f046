// The stand-in's resource service, answered by the host's QueryInterface
// where a test offers it: named UTF-16 texts (the shipped catalog among
// them), each read through a stream that Close ends.
#include <algorithm>

#include "host_state.h"
#include "shipped_catalog.h"

namespace standin {

namespace {

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

class Stream final : public IResourceStream, public Tracked {
public:
    Stream(State& state, std::u16string text) : s(state), text_(std::move(text)) {
        name = "IResourceStream";
        service = false;
        s.With([&] { return s.live.insert(this); });
    }
    TarvResult Read(char16_t* buffer, uint32_t* length) override {
        if (s.Log("Stream.Read " + std::to_string(length ? *length : 0))) return TARV_E_FAIL;
        if (buffer == nullptr || length == nullptr) return TARV_E_INVALIDARG;
        const uint32_t n = static_cast<uint32_t>(
            std::min<size_t>(*length, text_.size() - std::min(position_, text_.size())));
        std::copy_n(text_.data() + position_, n, buffer);
        position_ += n;
        *length = n;
        return 0;
    }
    uint32_t Length() override {
        if (s.Log("Stream.Length")) return 0;
        return static_cast<uint32_t>(text_.size());
    }
    void Close(uint32_t flags) override {
        s.Log("Stream.Close " + std::to_string(flags));
        delete this;
    }
    int32_t Count() const override { return 1; }

private:
    ~Stream() {
        s.With([&] { return s.live.erase(this); });
    }
    State& s;
    std::u16string text_;
    size_t position_ = 0;
};

class Resource final : public IResource {
public:
    Resource(State& state, std::u16string name) : s(state), name_(std::move(name)) {}
    TarvResult Open(uint32_t mode, IResourceStream** out, uint32_t flags) override {
        if (s.Log("Resource.Open " + std::to_string(mode) + " " + std::to_string(flags))) {
            return TARV_E_FAIL;
        }
        if (out == nullptr) return TARV_E_INVALIDARG;
        auto text = s.With([&] {
            auto it = s.resources.find(name_);
            return it == s.resources.end() ? std::u16string() : it->second;
        });
        *out = new Stream(s, std::move(text));
        return 0;
    }

private:
    State& s;
    std::u16string name_;
};

class ResourceProvider final : public Object<IResourceProvider> {
public:
    explicit ResourceProvider(State& s) : Object(s, "IResourceProvider", true) {}
    ~ResourceProvider() override {
        for (auto& [name, resource] : found_) delete resource;
    }
    TarvResult GetResource(const char16_t* name, IResource** out) override {
        const std::u16string key = name ? name : u"";
        if (s.Log("Resources.GetResource " + Narrow(key))) return TARV_E_FAIL;
        if (out == nullptr) return TARV_E_INVALIDARG;
        *out = nullptr;
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.resources.count(key) == 0) return TARV_E_NOOBJECT;
        Resource*& resource = found_[key];
        if (resource == nullptr) resource = new Resource(s, key);
        *out = resource;
        return 0;
    }

private:
    // One object per name, kept for the provider's life.
    std::map<std::u16string, Resource*> found_;
};

}  // namespace

void InstallResources(State& s) {
    s.Offer(IResourceProvider::kIid, new ResourceProvider(s), ByQuery::WhenOffered, 0);
}

// ---- facade ---------------------------------------------------------------------

void ServiceHost::SetResource(const std::u16string& name, const std::u16string& text) {
    state_->With([&] { return state_->resources[name] = text; });
}

std::u16string ServiceHost::ShippedCatalog() {
    // The file's bytes: UTF-16 little-endian, as the module ships it.
    std::u16string text;
    for (size_t i = 0; i + 1 < kShippedCatalogSize; i += 2) {
        text += static_cast<char16_t>(kShippedCatalog[i] | (kShippedCatalog[i + 1] << 8));
    }
    return text;
}

void ServiceHost::ShipCatalog() {
    SetResource(u"DovazCatalog", ShippedCatalog());
    OfferInterface(IResourceProvider::kIid, true);
    OfferInterface(IXmlService::kIid, true);
}

}  // namespace standin
