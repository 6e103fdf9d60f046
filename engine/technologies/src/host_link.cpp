#include "host_link.h"

namespace vebmdt {

TarvPtr<IConfigService> OpenHostConfigService(IPluginManager* pluginManager) {
    if (pluginManager == nullptr) {
        return {};
    }
    TarvPtr<ITarvInterface> service(pluginManager->GetService(COMPONENT_ENGINE_SERVICE, 0));
    if (!service) {
        return {};
    }
    void* got = nullptr;
    if (service->QueryInterface(kIidEngineHostLink, &got) < 0 || got == nullptr) {
        return {};
    }
    TarvPtr<ITarvInterface> link(static_cast<ITarvInterface*>(got));
    return TarvQuery<IConfigService>(link.Get());
}

}  // namespace vebmdt
