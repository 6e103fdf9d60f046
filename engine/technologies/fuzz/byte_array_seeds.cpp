// Seeds of the byte-array target: arrays written by the class itself, empty,
// small, and beyond the archive's inside area, with bytes after them; and
// lengths the bytes do not hold.
#include <cstring>
#include <string>

#include <tarv/agent/zutalloc.h>

#include "archive_bytes.h"
#include "byte_array.h"
#include "seed_writer.h"

namespace tarv_fuzz {

void WriteSeeds(SeedSink& out) {
    for (uint32_t length : {0u, 1u, 7u, 64u, 600u}) {
        void* block = length != 0 ? Qmalloc(length, 0) : nullptr;
        for (uint32_t i = 0; i < length; ++i) static_cast<uint8_t*>(block)[i] = static_cast<uint8_t>(i * 7 + 1);
        TarvPtr<vebmdt::CSimpleSerializableByteArray> array(vebmdt::CSimpleSerializableByteArray::Adopt(block, length));
        const std::vector<uint8_t> bytes = FieldBytes(array.Get());
        out.Add("array-" + std::to_string(length), bytes);
        if (length == 7) out.Add("array-7-and-more", RawBytes().Bytes(bytes).U32(0xFFFFFFFF).Get());
    }
    out.Add("hostile-length-beyond", RawBytes().U32(5).U8(1).U8(2).U8(3).Get());
    out.Add("hostile-length-max", RawBytes().U32(0xFFFFFFFF).U32(0).Get());
    out.Add("hostile-length-cut", RawBytes().U8(2).U8(0).Get());
}

}  // namespace tarv_fuzz
