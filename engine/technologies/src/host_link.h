// The road from the engine to the service host's configuration service:
// the engine service object, the object it leads to, the configuration
// service. Every object on the road is released again.
#pragma once

#include <tarv/agent/engine_events.h>

namespace vebmdt {

// The configuration service with a reference, or empty when any step fails.
TarvPtr<IConfigService> OpenHostConfigService(IPluginManager* pluginManager);

// `T` asked of the configuration service, or empty.
template <class T>
TarvPtr<T> OpenHostInterface(IPluginManager* pluginManager) {
    TarvPtr<IConfigService> service = OpenHostConfigService(pluginManager);
    return TarvQuery<T>(service.Get());
}

}  // namespace vebmdt
