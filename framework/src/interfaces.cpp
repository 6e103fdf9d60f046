// Compiles every public contract header once, so a slip in one shows up in the
// library build rather than first in a module.
#include <tarv/framework/config.h>
#include <tarv/framework/interface.h>
#include <tarv/framework/list.h>
#include <tarv/framework/lock.h>
#include <tarv/framework/serializable.h>

template class Tarv::ListInPlace<IConfigResult*, 1>;
template class Tarv::ListInPlace<uint32_t, 1>;
template class Tarv::List<ITarvInterface*>;
