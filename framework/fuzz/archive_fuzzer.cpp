// Reads arbitrary bytes as every registered type, as a polymorphic object and
// as an envelope, then writes what came out back and copies it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>
#include <tarv/framework/values.h>

#include "archive_names.h"

// Registers the types once, before any input, because Create and ReadObject find them by name in
// the factory. Each input is then expanded and read into an object of every type, and once more as
// an object that names its own type. Exercise serializes and copies whatever results, and follows
// the payload of an envelope.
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
    // A successful query hands out a reference, which is released below once the payload has been
    // exercised.
    if (obj->QueryInterface(ITarvMessageBase::kIid, &view) >= 0) {
        auto* message = static_cast<ITarvMessageBase*>(view);
        TarvPtr<ITarvSerializable> payload(message->GetPayloadObject(nullptr));
        if (payload) {
            Exercise(payload.Get());
        }
        message->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
    // The limit of 65536 bytes applies before expansion, which can make the input longer.
    if (rawSize > 1u << 16) {
        return 0;
    }
    const std::vector<uint8_t> expanded = tarv_fuzz::ExpandNames(raw, rawSize);
    const uint8_t* data = expanded.data();
    uint32_t count = 0;
    const TarvFrameworkType* types = TarvFrameworkTypes(&count);
    const uint32_t length = static_cast<uint32_t>(expanded.size());
    // The extra pass at t == count is for the envelope, which is not in the table.
    for (uint32_t t = 0; t <= count; ++t) {
        // Each type gets its own archive, so every read starts at the first byte.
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
        // The result is ignored on purpose: a partly read object must also survive Exercise.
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
