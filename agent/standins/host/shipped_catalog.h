// The module's catalog file as it is in the repository, built into the
// stand-in (shipped_catalog.cpp is generated from it).
#pragma once

#include <cstddef>

namespace standin {
extern const unsigned char kShippedCatalog[];
extern const size_t kShippedCatalogSize;
}  // namespace standin
