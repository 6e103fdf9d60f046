// Win32 adapter of the file, pipe and standard-handle port: CreateFileW.
#include <windows.h>

#include "tarv/platform/file.h"
#include "adapt.h"

static_assert(plat::kFileReadData == FILE_READ_DATA && plat::kFileWriteData == FILE_WRITE_DATA &&
              plat::kFileAppendData == FILE_APPEND_DATA);
static_assert(plat::kFileGenericRead == FILE_GENERIC_READ && plat::kFileGenericWrite == FILE_GENERIC_WRITE &&
              plat::kFileGenericExecute == FILE_GENERIC_EXECUTE && plat::kFileAllAccess == FILE_ALL_ACCESS);
static_assert(plat::kFileShareRead == FILE_SHARE_READ && plat::kFileShareWrite == FILE_SHARE_WRITE &&
              plat::kFileShareDelete == FILE_SHARE_DELETE);

namespace plat {
using win32::W;

Handle CreateFileW(const char16_t* name, uint32_t access, uint32_t share, uint32_t creation,
                   uint32_t flagsAndAttributes) {
    return ::CreateFileW(W(name), access, share, nullptr, creation, flagsAndAttributes, nullptr);
}

}  // namespace plat
