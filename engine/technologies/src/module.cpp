#include "module.h"

namespace vebmdt {

namespace {
plat::CriticalSection g_activationLock;
}  // namespace

plat::CriticalSection* ActivationLock() { return &g_activationLock; }

}  // namespace vebmdt
