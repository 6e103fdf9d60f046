# System libraries the win32 adapter calls into (import libraries of mingw-w64).
target_link_libraries(tarv_platform PUBLIC kernel32)
