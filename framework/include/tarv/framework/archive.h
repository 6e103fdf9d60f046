// CTarvArchiveStreamBase<512>: the in-memory byte stream of all framework
// serialization. Up to 512 bytes live inside the object; beyond that all data
// moves once to the overflow vector, byte for byte. Little-endian fields, no
// header. The status word tells whether the last framed step completed.
//
// Archives come from outside: every count, length and name read from one is
// checked against the bytes left before anything is allocated for it; a
// claim larger than what is there ends the read with status TARV_E_FAIL, and
// what was read before stays. Objects nest at most kMaxObjectDepth deep (counted
// per thread, so the archive's fields stay those every module lays out).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <tarv/framework/factory.h>
#include <tarv/framework/serializable.h>

inline constexpr uint32_t kArchiveStatusOk = 0;
inline constexpr uint32_t kArchiveStatusFail = 0x80000000u;
inline constexpr uint32_t kArchiveIdle = 0xFFFFFFFFu;

template <uint32_t N>
class CTarvArchiveStreamBase : public ITarvArchive {
public:
    static constexpr uint32_t kInline = N;
    static constexpr uint32_t kMaxObjectDepth = 64;
    // Names of 256 units or more are refused without being consumed.
    static constexpr uint32_t kNameUnits = 256;

    explicit CTarvArchiveStreamBase(ITarvFactory* factory = nullptr) : factory_(factory) {}
    ~CTarvArchiveStreamBase() = default;
    CTarvArchiveStreamBase(const CTarvArchiveStreamBase&) = delete;
    CTarvArchiveStreamBase& operator=(const CTarvArchiveStreamBase&) = delete;

    // Heap archive with the module factory; null when no memory is left.
    static CTarvArchiveStreamBase* Create();

    // ---- ITarvArchive ----
    void Destroy() override { DeletingDestructor(1); }
    bool IsValid() override { return true; }
    bool BeginRead() override {
        if (readPos_ == kArchiveIdle) {
            readPos_ = 0;
        }
        return true;
    }
    void EndRead() override { readPos_ = kArchiveIdle; }
    // Appends; a size the archive cannot hold (32-bit length, or no memory)
    // writes nothing and answers 0, so the framed step fails.
    uint32_t Write(const void* src, uint32_t elementSize, uint32_t count) override;
    uint32_t Read(void* dst, uint32_t elementSize, uint32_t count) override;
    void* DeletingDestructor(uint32_t flags) override {
        this->CTarvArchiveStreamBase::~CTarvArchiveStreamBase();
        if (flags & 1) {
            ::operator delete(this);
        }
        return this;
    }

    // ---- state ----
    uint32_t GetStatus() const { return status_; }
    void SetStatus(uint32_t status) { status_ = status; }
    bool Failed() const { return (status_ & 0x80000000u) != 0; }
    void BeginFrame() { status_ = kArchiveStatusFail; }
    void EndFrame() { status_ = kArchiveStatusOk; }

    ITarvFactory* GetFactory() const { return factory_; }
    void SetFactory(ITarvFactory* factory) { factory_ = factory; }

    uint32_t GetLength() const { return length_; }
    uint32_t GetReadPosition() const { return readPos_; }
    void SetReadPosition(uint32_t pos) { readPos_ = pos; }
    // Bytes a read can still take (0 while idle).
    uint32_t Remaining() const { return readPos_ < length_ ? length_ - readPos_ : 0; }
    bool IsInline() const { return length_ <= N; }
    const uint8_t* Data() const { return length_ > N ? overflow_.data() : inline_; }
    uint8_t* Data() { return length_ > N ? overflow_.data() : inline_; }
    const std::vector<uint8_t>& Overflow() const { return overflow_; }

    // Room for length L (never shrinks); raises std::bad_alloc.
    void Grow(uint32_t newLength);
    // The owner's clear: length 0, position idle; the overflow keeps its size.
    void ClearData() {
        length_ = 0;
        readPos_ = kArchiveIdle;
    }

    // One fixed-size value (a scalar field, a count) moved as Write / Read
    // move it, with the same checks. While the data stays in the inside area
    // the bytes move here, without a call through the table: these are most
    // of the transfers the serializable classes make. Past it, the slot.
    template <class T>
    uint32_t WriteValue(const T& value) {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= N);
        constexpr uint32_t n = sizeof(T);
        if (length_ <= N - n) {
            std::memcpy(inline_ + length_, &value, n);
            length_ += n;
            return n;
        }
        return Write(&value, n, 1);
    }
    // A failed read leaves `value` as it was and sets the status.
    template <class T>
    uint32_t ReadValue(T& value) {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= N);
        constexpr uint32_t n = sizeof(T);
        if (length_ <= N && readPos_ < length_ && length_ - readPos_ >= n) {
            std::memcpy(&value, inline_ + readPos_, n);
            readPos_ += n;
            return n;
        }
        return Read(&value, n, 1);
    }

    // ---- framing ----
    // A framed write / read of one 4-byte count; the read gives 0 when it fails.
    void WriteCount(uint32_t count) {
        BeginFrame();
        if (WriteValue(count) == 4) {
            EndFrame();
        }
    }
    uint32_t ReadCount() {
        BeginFrame();
        uint32_t count = 0;
        if (ReadValue(count) != 4) {
            return 0;
        }
        EndFrame();
        return count;
    }
    // Framed writes of a wide / narrow string (count with the NUL, then the
    // units with the NUL); text[units] must be the NUL.
    void WriteWString(const char16_t* text, uint32_t units);
    void WriteWString(const std::u16string& text) {
        WriteWString(text.c_str(), static_cast<uint32_t>(text.size()));
    }
    void WriteString(const std::string& text);
    // Type name then fields; null writes nothing and keeps the status.
    void WriteObject(ITarvSerializable* obj);

    // New reference or null. Never throws.
    ITarvSerializable* ReadObject();
    // Leave `out` unchanged on failure.
    void ReadWString(std::u16string& out);
    void ReadString(std::string& out);
    void ReadWStringVector(std::vector<std::u16string>& out);
    void ReadStringVector(std::vector<std::string>& out);
    void ReadObjectMap(std::map<std::u16string, TarvPtr<ITarvSerializable>>& out);
    void ReadVector(std::vector<uint32_t>& out);

    // Bulk read of `count` elements of `size` bytes after a count: room for
    // the elements is made only when the bytes are there (or the claim is
    // small), so a hostile count allocates nothing in proportion to it.
    // Answers true when the elements were read.
    template <class T>
    bool ReadElements(std::vector<T>& out, uint32_t count);

    // The elements of type T a claim may have room made for before they are
    // read: no more than the bytes left can hold at `minWireBytes` each, and
    // no more room than those bytes themselves, so a false claim costs at
    // most about the archive's size. Further elements grow the container as
    // they arrive. Containers of objects reserve nothing: they nest, and each
    // level would reserve against the same bytes again.
    template <class T>
    uint32_t ReservableCount(uint32_t count, uint32_t minWireBytes) const {
        const uint32_t per = minWireBytes > sizeof(T) ? minWireBytes : static_cast<uint32_t>(sizeof(T));
        const uint32_t most = Remaining() / (per == 0 ? 1 : per);
        return count < most ? count : most;
    }

private:
    // Write's way past the inside area: the overflow grows first.
    uint32_t WriteGrowing(const void* src, uint32_t n);
    template <class C>
    void ReadText(std::basic_string<C>& out);
    template <class C>
    void ReadTextVector(std::vector<std::basic_string<C>>& out);

    ITarvFactory* factory_;
    uint32_t status_ = kArchiveStatusOk;
    uint8_t inline_[N];
    uint32_t length_ = 0;
    uint32_t readPos_ = kArchiveIdle;
    std::vector<uint8_t> overflow_;
    // Nothing after the overflow: the host's archive ends there too.
};

using CTarvArchive = CTarvArchiveStreamBase<512>;

extern template class CTarvArchiveStreamBase<512>;

// The framework's serializable classes see every archive as this class (the
// host's archive is the same class, laid out alike); null stays null.
inline CTarvArchive* TarvArchiveOf(ITarvArchive* archive) {
    return static_cast<CTarvArchive*>(archive);
}

// Allocation failures that reads and writes absorb (ending a transfer short
// instead of throwing) are counted per thread, so that a copy that came out
// short can tell lack of memory from bytes that do not read back.
void TarvNoteAllocationFailure();
uint32_t TarvAllocationFailures();

// Small claims keep their documented shape (n announced, fewer present: n
// elements, zero or as they were); larger ones are refused outright.
inline constexpr uint32_t kArchiveSmallClaimBytes = 4096;

template <uint32_t N>
template <class T>
bool CTarvArchiveStreamBase<N>::ReadElements(std::vector<T>& out, uint32_t count) {
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
    if (bytes > Remaining()) {
        status_ = kArchiveStatusFail;
        if (bytes <= kArchiveSmallClaimBytes) {
            out.resize(count);
        } else {
            out.clear();
        }
        return false;
    }
    out.resize(count);
    if (count == 0) {
        return true;
    }
    return Read(out.data(), sizeof(T), count) == bytes;
}
