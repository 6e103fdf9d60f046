// The stand-in's resource service, answered by the host's QueryInterface
// where a test offers it. The catalog text comes with its own code.
#include "host_state.h"

namespace standin {

namespace {

class ResourceProvider final : public Object<IResourceProvider> {
public:
    explicit ResourceProvider(State& s) : Object(s, "IResourceProvider", true) {}
};

}  // namespace

void InstallResources(State& s) {
    s.Offer(IResourceProvider::kIid, new ResourceProvider(s), ByQuery::WhenOffered, 0);
}

}  // namespace standin
