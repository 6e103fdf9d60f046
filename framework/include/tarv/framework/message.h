// CTarvMessageBase: the envelope of a request or reply between the service
// host and a module: id, 64-bit result and a payload archive holding one
// polymorphic object.
#pragma once

#include <cstdint>

#include <tarv/framework/values.h>

class CTarvMessageBase : public ITarvMessageBase {
public:
    // The autodiagnostic module's component id, the only module whose
    // messages travel in this envelope (the module checks it against the
    // agent's contracts, which the framework does not see).
    static constexpr uint32_t kModuleId = 0x400B000;

    // Reply carrying a result code only (sign-extended to 64 bits).
    explicit CTarvMessageBase(int32_t result);
    // Reply around an object (written into the payload); null leaves it empty.
    explicit CTarvMessageBase(ITarvSerializable* object);

    static ITarvSerializable* CreateInstance();

    int32_t AddRef() override { return refs_.Increment(); }
    int32_t Release() override;
    TarvResult QueryInterface(TarvIid iid, void** out) override;

    void Reset() override {}
    void Clear() override { payload_.ClearData(); }
    const char16_t* GetTypeName() override { return TarvTypeName::kMessageBase; }
    TARV_SERIALIZABLE_DEFAULTS
    TarvResult Serialize(ITarvArchive* archive) override;
    TarvResult Deserialize(ITarvArchive* archive) override;

    uint32_t GetId() override { return id_; }
    int32_t GetResult() override { return static_cast<int32_t>(static_cast<uint64_t>(result_)); }
    ITarvSerializable* GetPayloadObject(ITarvFactory* factory) override;
    void* DeletingDestructor(uint32_t flags) override;

    int64_t GetFullResult() const { return result_; }
    const CTarvArchive& Payload() const { return payload_; }
    int32_t RefCount() const { return refs_.Value(); }

protected:
    CTarvMessageBase();
    ~CTarvMessageBase() = default;

private:
    uint32_t id_ = 0;
    int64_t result_ = 0;
    CTarvArchive payload_;
    TarvRefCount refs_;
};
