// What the settings passwords of the module's configurables share: one rule
// for a stored password, its check and its "is set" flag, a throttle on
// failed checks and a comparison in constant time. A password is never
// copied where it is not cleared again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <tarv/framework/archive.h>
#include <tarv/framework/config.h>
#include <tarv/framework/factory.h>
#include <tarv/framework/values.h>

#include "check_guard.h"
#include "one_time_codes.h"

namespace ctrlcfg {

// What a host store answers for a value it does not hold. Any other failure
// of a read that a check depends on refuses the check.
inline bool IsValueAbsent(TarvResult r) { return r == TARV_E_UNKNOWNITEM || r == TARV_E_NOTSET; }

// Equal length and equal units, in time that depends on the lengths only.
bool ConstantTimeEqual(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength);

// A wide text that may be a secret, as a framework value the store can copy
// into. Its copy reads the source's bytes itself and clears the temporary
// archive before it goes, so no copy of the text is left on the heap or in
// the archive's own bytes; the text is cleared when it is replaced and when
// the holder goes. A copy of another type, or one without memory, leaves the
// text empty and Copied() false.
class SecretText final : public CSimpleSerializable<std::u16string> {
public:
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { Wipe(); }

    void CopyFrom(ITarvSerializable* source) override {
        copied_ = false;
        if (source == nullptr || !TarvSameTypeName(source->GetTypeName(), GetTypeName())) {
            return;
        }
        try {
            CTarvArchive temp(CTarvFactory::GetInstance());
            // A text goes in as its count and one transfer of its units, so
            // the overflow block is allocated once and cleared here.
            struct ClearArchive {
                CTarvArchive& a;
                ~ClearArchive() {
                    SecureZero(a.Data(), a.GetLength());
                    a.ClearData();
                    SecureZero(a.Data(), CTarvArchive::kInline);
                }
            } clear{temp};
            source->Serialize(&temp);
            copied_ = !temp.Failed() && Take(temp.Data(), temp.GetLength());
        } catch (...) {
            Wipe();
            copied_ = false;
        }
    }
    void* DeletingDestructor(uint32_t flags) override { TARV_DELETE_THIS(SecretText, flags); }

    ITarvSerializable* Object() { return this; }
    const std::u16string& Text() const { return Value(); }
    bool Copied() const { return copied_; }

private:
    void Wipe() noexcept {
        std::u16string& s = Value();
        SecureZero(s.data(), s.capacity() * sizeof(char16_t));
        s.clear();
    }
    // The wire form of a wide text: its unit count with the NUL, then the
    // units; trailing NULs are not part of the text.
    bool Take(const uint8_t* data, uint32_t length) {
        uint32_t n = 0;
        if (length < 4) {
            return false;
        }
        std::memcpy(&n, data, 4);
        if (uint64_t(n) * 2 > length - 4) {
            return false;
        }
        auto unit = [data](uint32_t i) {
            char16_t u;
            std::memcpy(&u, data + 4 + 2 * size_t(i), 2);
            return u;
        };
        uint32_t used = n;
        while (used > 0 && unit(used - 1) == 0) {
            --used;
        }
        Wipe();
        std::u16string& s = Value();
        s.reserve(used);  // the block it replaces holds only zeros
        for (uint32_t i = 0; i < used; ++i) {
            s.push_back(unit(i));
        }
        return true;
    }

    bool copied_ = false;
};

// The stored text of itemId at profile. Absent: empty text and 0. Any other
// store failure is answered, and so is a stored value that is no wide text:
// a check must not take it for an empty one.
TarvResult ReadStoredText(IConfigStore* store, int32_t profile, uint32_t itemId, SecretText& out);

// One settings password (its item id) as its check and its "is set" flag
// both see it, so the two never disagree. None: absent, not set or stored
// empty; the empty candidate matches it and the flag reads false. Text: a
// stored non-empty text. Unreadable: any other store failure, or a value
// that is no wide text; no candidate matches it and the flag reads true.
class SettingsPassword {
public:
    explicit SettingsPassword(uint32_t passwordId) : passwordId_(passwordId) {}

    uint32_t Id() const { return passwordId_; }

    // What a check or a flag read found, for the owner's trace.
    struct Outcome {
        TarvResult result = 0;      // the check's answer: 0 or TARV_E_REJECTED
        bool locked = false;        // refused unread: too many failures before
        uint32_t failures = 0;      // consecutive failures so far
        TarvResult unreadable = 0;  // the store's failure reading the password
    };

    // The candidate must be a wide-text value equal to the stored password
    // at profile. A failed check counts toward the throttle; a passed one
    // ends the run.
    Outcome Check(IConfigStore* store, int32_t profile, ITarvSerializable* candidate);
    // Whether a password is stored at profile (an unreadable one counts).
    bool IsSet(IConfigStore* store, int32_t profile, Outcome* outcome);

private:
    enum class Kind { kNone, kText, kUnreadable };
    Kind Read(IConfigStore* store, int32_t profile, SecretText& text, Outcome* outcome) const;

    uint32_t passwordId_;
    CheckThrottle throttle_;
};

}  // namespace ctrlcfg
