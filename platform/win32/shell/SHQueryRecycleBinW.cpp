// Win32 adapter of the shell and message-box port: SHQueryRecycleBinW.
#include <windows.h>
#include <shellapi.h>

#include "tarv/platform/shell.h"
#include "adapt.h"

#ifdef _WIN64
static_assert(sizeof(SHQUERYRBINFO) == sizeof(plat::ShQueryRbInfo));
#endif

namespace plat {
using win32::W;

HResult SHQueryRecycleBinW(const char16_t* root, ShQueryRbInfo* info) {
    SHQUERYRBINFO q{};
    q.cbSize = sizeof q;
    HRESULT hr = ::SHQueryRecycleBinW(W(root), &q);
    info->i64Size = q.i64Size;
    info->i64NumItems = q.i64NumItems;
    return hr;
}

}  // namespace plat
