// Reads arbitrary bytes as every registered type, as a polymorphic object and
// as an envelope, then writes what came out back and copies it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>
#include <tarv/framework/values.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TarvRegisterFrameworkTypes();
    CTarvFactory::GetInstance()->Register(TarvTypeName::kMessageBase,
                                          &CTarvMessageBase::CreateInstance);
    return 0;
}

namespace {

void Exercise(ITarvSerializable* obj) {
    CTarvArchive out(CTarvFactory::GetInstance());
    obj->Serialize(&out);
    TarvPtr<ITarvSerializable> copy(CTarvFactory::GetInstance()->Create(obj->GetTypeName()));
    if (copy) {
        copy->CopyFrom(obj);
    }
    void* view = nullptr;
    if (obj->QueryInterface(ITarvMessageBase::kIid, &view) >= 0) {
        auto* message = static_cast<ITarvMessageBase*>(view);
        TarvPtr<ITarvSerializable> payload(message->GetPayloadObject(nullptr));
        if (payload) {
            Exercise(payload.Get());
        }
        message->Release();
    }
}

// The byte 0xFF followed by k stands for the k-th registered type name as the
// archive spells it (count with the NUL, then the units), so that nested
// objects, whose names hash to values no mutation guesses, are reachable;
// 0xFF 0xFF stands for the byte 0xFF itself, so that every archive (a count
// of 0xFFFFFFFF, a value of -1) can be given.
std::vector<uint8_t> ExpandNames(const uint8_t* data, size_t size) {
    uint32_t count = 0;
    const TarvFrameworkType* types = TarvFrameworkTypes(&count);
    std::vector<uint8_t> out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0xFF || i + 1 == size) {
            out.push_back(data[i]);
            continue;
        }
        if (data[i + 1] == 0xFF) {
            out.push_back(data[++i]);
            continue;
        }
        const uint32_t k = data[++i] % (count + 1);
        const char16_t* name = k < count ? types[k].name : TarvTypeName::kMessageBase;
        uint32_t units = 0;
        while (name[units] != 0) {
            ++units;
        }
        const uint32_t n = units + 1;
        for (int b = 0; b < 4; ++b) {
            out.push_back(static_cast<uint8_t>(n >> (8 * b)));
        }
        for (uint32_t u = 0; u < n; ++u) {
            out.push_back(static_cast<uint8_t>(name[u]));
            out.push_back(static_cast<uint8_t>(name[u] >> 8));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
    if (rawSize > 1u << 16) {
        return 0;
    }
    const std::vector<uint8_t> expanded = ExpandNames(raw, rawSize);
    const uint8_t* data = expanded.data();
    uint32_t count = 0;
    const TarvFrameworkType* types = TarvFrameworkTypes(&count);
    const uint32_t length = static_cast<uint32_t>(expanded.size());
    for (uint32_t t = 0; t <= count; ++t) {
        CTarvArchive in(CTarvFactory::GetInstance());
        if (length != 0) {
            in.Write(data, 1, length);
        }
        in.BeginRead();
        TarvPtr<ITarvSerializable> obj(t < count ? types[t].creator()
                                                 : CTarvMessageBase::CreateInstance());
        if (!obj) {
            continue;
        }
        obj->Deserialize(&in);
        Exercise(obj.Get());
    }
    // And as a polymorphic object named by the bytes themselves.
    CTarvArchive in(CTarvFactory::GetInstance());
    if (length != 0) {
        in.Write(data, 1, length);
    }
    in.BeginRead();
    TarvPtr<ITarvSerializable> obj(in.ReadObject());
    if (obj) {
        Exercise(obj.Get());
    }
    return 0;
}
