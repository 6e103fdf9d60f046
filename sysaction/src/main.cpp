// Program entry: a GUI-subsystem program with no window of its own.
#include "sysaction.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return sa::SysActionMain();
}
#else
int main() {
    return sa::SysActionMain();
}
#endif
