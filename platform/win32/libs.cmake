# The import libraries of the system DLLs the win32 adapters call. Linking one
# costs a binary nothing by itself: a DLL and a function enter its import table
# only where an adapter that calls them is linked in, and each adapter is its
# own file (see ../CMakeLists.txt). vssapi and the trace functions are bound at
# run time.
target_link_libraries(tarv_platform PUBLIC
  kernel32
  advapi32  # registry, services, tokens, security descriptors
  ole32     # COM
  oleaut32  # BSTR, VARIANT and their conversions
  shell32   # known folders, recycle bin, command line
  shlwapi   # registry values in the ANSI code page, path joins
  user32    # message box, system metrics
  psapi     # process list and counters
  ws2_32)   # host name lookup
