#include <tarv/framework/message.h>

#include <vector>

namespace {
ITarvFactory* ModuleFactory() {
    try {
        return CTarvFactory::GetInstance();
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

CTarvMessageBase::CTarvMessageBase() : payload_(ModuleFactory()) {}

CTarvMessageBase::CTarvMessageBase(int32_t result)
    : id_(kModuleId), result_(static_cast<int64_t>(result)), payload_(ModuleFactory()) {}

CTarvMessageBase::CTarvMessageBase(ITarvSerializable* object)
    : id_(kModuleId), result_(0), payload_(ModuleFactory()) {
    if (object != nullptr) {
        payload_.WriteObject(object);
    }
}

ITarvSerializable* CTarvMessageBase::CreateInstance() {
    try {
        return new CTarvMessageBase();
    } catch (...) {
        return nullptr;
    }
}

int32_t CTarvMessageBase::Release() {
    int32_t left = refs_.Decrement();
    if (left == 0) {
        DeletingDestructor(1);
    }
    return left;
}

TarvResult CTarvMessageBase::QueryInterface(TarvIid iid, void** out) {
    const bool known = iid == ITarvSerializable::kIid || iid == ITarvMessageBase::kIid;
    return TarvQueryAnswer(this, known, static_cast<ITarvMessageBase*>(this), out, this);
}

TarvResult CTarvMessageBase::Serialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    a->BeginFrame();
    a->WriteValue(id_);
    a->BeginFrame();
    if (a->WriteValue(result_) == 8) {
        a->EndFrame();
    }
    const uint32_t n = payload_.GetLength();
    a->WriteCount(n);
    if (n != 0) {
        a->Write(payload_.Data(), n, 1);
    }
    return static_cast<TarvResult>(a->GetStatus());
}

TarvResult CTarvMessageBase::Deserialize(ITarvArchive* archive) {
    CTarvArchive* a = TarvArchiveOf(archive);
    if (a == nullptr) {
        return TARV_E_INVALIDARG;
    }
    a->BeginFrame();
    uint32_t id;
    if (a->ReadValue(id) == 4) {
        id_ = id;
    }
    a->BeginFrame();
    int64_t result;
    if (a->ReadValue(result) == 8) {
        result_ = result;
    }
    uint32_t n = a->ReadCount();
    // The payload takes exactly the n bytes that follow: a claim beyond the
    // data is refused before any room is made, an empty payload reads nothing,
    // and no byte of an earlier, longer payload is kept.
    if (n > a->Remaining()) {
        a->SetStatus(kArchiveStatusFail);
        return static_cast<TarvResult>(a->GetStatus());
    }
    const uint32_t position = payload_.GetReadPosition();
    payload_.ClearData();
    payload_.SetReadPosition(position);
    if (n == 0) {
        return static_cast<TarvResult>(a->GetStatus());
    }
    try {
        payload_.Grow(n);
    } catch (...) {
        payload_.ClearData();
        a->SetStatus(kArchiveStatusFail);
        return static_cast<TarvResult>(a->GetStatus());
    }
    a->Read(payload_.Data(), n, 1);
    return static_cast<TarvResult>(a->GetStatus());
}

ITarvSerializable* CTarvMessageBase::GetPayloadObject(ITarvFactory* factory) {
    payload_.SetFactory(factory);
    payload_.BeginFrame();
    payload_.BeginRead();
    ITarvSerializable* object = payload_.ReadObject();
    payload_.EndRead();
    return object;
}

void* CTarvMessageBase::DeletingDestructor(uint32_t flags) {
    TARV_DELETE_THIS(CTarvMessageBase, flags);
}
