// Win32 adapter of the file, pipe and standard-handle port: GetFileInformationByHandle.
#include <windows.h>

#include "tarv/platform/file.h"

namespace plat {

bool GetFileInformationByHandle(Handle file, FileInformation* info) {
    BY_HANDLE_FILE_INFORMATION i{};
    if (!::GetFileInformationByHandle(file, &i)) return false;
    info->attributes = i.dwFileAttributes;
    info->numberOfLinks = i.nNumberOfLinks;
    return true;
}

}  // namespace plat
