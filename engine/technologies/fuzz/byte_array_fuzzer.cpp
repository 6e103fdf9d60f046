// Reads random bytes as the wire form of the byte-array value, writes what it
// read back, and checks that the round trip gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <tarv/framework/archive.h>

#include "byte_array.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CTarvArchive in;
    if (size != 0) in.Write(data, 1, static_cast<uint32_t>(size));
    in.BeginRead();
    ITarvSerializable* value = vebmdt::CSimpleSerializableByteArray::CreateInstance();
    if (value == nullptr) return 0;
    value->Deserialize(&in);
    auto* array = static_cast<vebmdt::CSimpleSerializableByteArray*>(value);
    if (!in.Failed()) {
        CTarvArchive out;
        value->Serialize(&out);
        // What was read is a prefix of the input, byte for byte.
        if (out.GetLength() > size || std::memcmp(out.Data(), data, out.GetLength()) != 0) {
            std::abort();
        }
    } else if (array->GetSize() != 0 || array->GetData() != nullptr) {
        std::abort();  // a failed read leaves the array empty
    }
    ITarvSerializable* copy = vebmdt::CSimpleSerializableByteArray::CreateInstance();
    if (copy != nullptr) {
        copy->CopyFrom(value);
        copy->Release();
    }
    value->Release();
    return 0;
}
