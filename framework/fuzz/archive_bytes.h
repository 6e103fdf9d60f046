// Archive bytes as the framework writes them, for the seed writers of the
// targets that read archives.
#pragma once

#include <cstdint>
#include <vector>

#include <tarv/framework/archive.h>
#include <tarv/framework/message.h>

namespace tarv_fuzz {

inline std::vector<uint8_t> BytesOf(const CTarvArchive& a) {
    return std::vector<uint8_t>(a.Data(), a.Data() + a.GetLength());
}

// The object as a polymorphic one: its type name, then its fields.
inline std::vector<uint8_t> ObjectBytes(ITarvSerializable* object) {
    CTarvArchive a(CTarvFactory::GetInstance());
    a.WriteObject(object);
    return BytesOf(a);
}

// Its fields alone, as a reader that knows the type takes them.
inline std::vector<uint8_t> FieldBytes(ITarvSerializable* object) {
    CTarvArchive a(CTarvFactory::GetInstance());
    object->Serialize(&a);
    return BytesOf(a);
}

// The envelope of the module's component around the object, as the host
// hands a request over and a reply comes back.
inline std::vector<uint8_t> EnvelopeBytes(ITarvSerializable* object) {
    TarvPtr<CTarvMessageBase> envelope(new CTarvMessageBase(object));
    return FieldBytes(envelope.Get());
}

// A reply envelope carrying a result only.
inline std::vector<uint8_t> ResultBytes(int32_t result) {
    TarvPtr<CTarvMessageBase> envelope(new CTarvMessageBase(result));
    return FieldBytes(envelope.Get());
}

// Raw little-endian fields, for claims no writer of the framework makes.
class RawBytes {
public:
    RawBytes& U8(uint8_t v) { return Put(v, 1); }
    RawBytes& U32(uint32_t v) { return Put(v, 4); }
    RawBytes& U64(uint64_t v) { return Put(v, 8); }
    // A type name or text as the archive frames it: the count with the NUL,
    // then the units and the NUL.
    RawBytes& Name(const char16_t* name) {
        uint32_t n = 0;
        while (name[n] != 0) ++n;
        U32(n + 1);
        for (uint32_t i = 0; i <= n; ++i) Put(name[i], 2);
        return *this;
    }
    RawBytes& Bytes(const std::vector<uint8_t>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    const std::vector<uint8_t>& Get() const { return bytes_; }

private:
    RawBytes& Put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

}  // namespace tarv_fuzz
