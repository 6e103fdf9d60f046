// Byte builders and archive helpers shared by the framework tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <tarv/framework/archive.h>

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) {
        out.push_back(static_cast<uint8_t>(x));
    }
    return out;
}

inline void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Count with the NUL, then the UTF-16LE units and the NUL.
inline void PutWString(Bytes& b, const std::u16string& s) {
    PutU32(b, static_cast<uint32_t>(s.size() + 1));
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes ArchiveBytes(const CTarvArchive& a) {
    return Bytes(a.Data(), a.Data() + a.GetLength());
}

// An archive holding `bytes`, ready to read.
inline void Load(CTarvArchive& a, const Bytes& bytes) {
    if (!bytes.empty()) {
        a.Write(bytes.data(), 1, static_cast<uint32_t>(bytes.size()));
    }
    a.BeginRead();
}

inline Bytes SerializeToBytes(ITarvSerializable* obj) {
    CTarvArchive a(CTarvFactory::GetInstance());
    obj->Serialize(&a);
    return ArchiveBytes(a);
}

// A serializable that does nothing, with a chosen type name; tests override
// what they need.
struct StubSerializable : ITarvSerializable {
    const char16_t* name = u"class CStub *";

    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    TarvResult QueryInterface(TarvIid, void**) override { return TARV_E_NOINTERFACE; }
    void Reset() override {}
    void Clear() override {}
    const char16_t* GetTypeName() override { return name; }
    void OnSerialized(ITarvArchive*) override {}
    void OnDeserialized(ITarvArchive*) override {}
    TarvResult Serialize(ITarvArchive*) override { return 0; }
    TarvResult Deserialize(ITarvArchive*) override { return 0; }
    void CopyFrom(ITarvSerializable*) override {}
    ITarvMessageBase* Execute() override { return nullptr; }
};
