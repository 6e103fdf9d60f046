// Reads arbitrary bytes as the module reads what the host hands it: an
// envelope, its payload rebuilt through the module's factory into one of the
// module's message classes (or any framework type), and the object written
// back; and, with the first byte odd, the rest as a bare object of the
// module's types. Every count read is checked against the bytes there are,
// so no input may make a read loop run beyond them.
#include <cstddef>
#include <cstdint>

#include <tarv/framework/archive.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/message.h>

#include "messages.h"

namespace {

void WriteBack(ITarvSerializable* object) {
    CTarvArchive out(CTarvFactory::GetInstance());
    out.WriteObject(object);
    // A copy through the class's own CopyFrom, and back again.
    if (TarvCreator creator = CTarvFactory::GetInstance()->Lookup(object->GetTypeName())) {
        if (ITarvSerializable* copy = creator()) {
            copy->CopyFrom(object);
            copy->Release();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (autodiag::RegisterModuleTypes(), true);
    (void)registered;
    if (size == 0) return 0;
    CTarvArchive in(CTarvFactory::GetInstance());
    in.Write(data + 1, 1, static_cast<uint32_t>(size - 1));
    in.BeginRead();
    if (data[0] & 1) {
        if (ITarvSerializable* object = in.ReadObject()) {
            WriteBack(object);
            object->Release();
        }
        return 0;
    }
    ITarvSerializable* envelope = CTarvMessageBase::CreateInstance();
    if (envelope == nullptr) return 0;
    envelope->Deserialize(&in);
    auto* message = static_cast<CTarvMessageBase*>(envelope);
    if (ITarvSerializable* object = message->GetPayloadObject(CTarvFactory::GetInstance())) {
        WriteBack(object);
        object->Release();
    }
    envelope->Release();
    return 0;
}
