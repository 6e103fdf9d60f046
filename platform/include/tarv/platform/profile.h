// Profile (INI) files as GetPrivateProfileStringW and its kin behave: section
// and key names compare without regard to case; a value is read trimmed of
// blanks, and of one pair of enclosing quotes; a file the functions create is
// in the ANSI code page, and one they rewrite keeps its encoding.
#pragma once

#include <cstdint>

namespace plat {

// The characters copied without the terminator. A missing file, section or
// key gives def (null: empty) without its trailing blanks. A value cut to
// fit answers size - 1. key null: every key of the section, each
// terminated, then one more terminator (size - 2 when cut).
uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* def,
                                  char16_t* buffer, uint32_t size, const char16_t* file);
// The decimal (or 0x hexadecimal) number the value begins with, wrapped to
// 32 bits; def (as unsigned) when the key is missing or its value empty.
uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t def,
                               const char16_t* file);
// value null removes the key, key null the whole section. False with the
// last error set when the file cannot be written (a missing folder:
// kErrorPathNotFound).
bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* file);
// size bytes as two upper-case hexadecimal digits each, then two for their
// sum modulo 256.
bool WritePrivateProfileStructW(const char16_t* section, const char16_t* key, const void* data,
                                uint32_t size, const char16_t* file);
// False for a missing key or a value of another length or checksum; the
// buffer may have been written even then.
bool GetPrivateProfileStructW(const char16_t* section, const char16_t* key, void* data, uint32_t size,
                              const char16_t* file);

}  // namespace plat
