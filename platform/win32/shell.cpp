// Win32 adapter of the shell and message-box port.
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
HResult SHEmptyRecycleBinW(const char16_t* root, uint32_t flags) {
    return ::SHEmptyRecycleBinW(nullptr, W(root), flags);
}
int32_t MessageBoxW(const char16_t* text, const char16_t* caption, uint32_t type) {
    return ::MessageBoxW(nullptr, W(text), W(caption), type);
}

}  // namespace plat
