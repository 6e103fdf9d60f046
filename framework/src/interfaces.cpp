// Compiles every public header once, so a slip in one shows up in the library
// build rather than first in a module.
#include <tarv/framework/archive.h>
#include <tarv/framework/collections.h>
#include <tarv/framework/config.h>
#include <tarv/framework/configurable.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/interface.h>
#include <tarv/framework/list.h>
#include <tarv/framework/lock.h>
#include <tarv/framework/message.h>
#include <tarv/framework/serializable.h>
#include <tarv/framework/value_list.h>
#include <tarv/framework/values.h>

template class Tarv::ListInPlace<IConfigResult*, 1>;
template class Tarv::ListInPlace<uint32_t, 1>;
template class Tarv::List<ITarvInterface*>;
