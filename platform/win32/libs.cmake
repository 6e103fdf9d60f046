# System libraries the win32 adapter calls into (import libraries of mingw-w64).
target_link_libraries(tarv_platform PUBLIC kernel32)
# Services, registry, tokens; COM; shell (recycle bin, command line); message
# box; process list. vssapi and the trace functions are bound at run time.
target_link_libraries(tarv_platform PUBLIC advapi32 ole32 shell32 user32 psapi)
target_link_libraries(tarv_platform PUBLIC oleaut32)  # BSTR and VARIANT
# Registry values in the ANSI code page and path joins (ZelkDiag).
target_link_libraries(tarv_platform PUBLIC shlwapi)
# Host name lookup (ws2_32).
target_link_libraries(tarv_platform PUBLIC ws2_32)
