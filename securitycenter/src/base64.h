// Base64 of a wide text for the launcher's argument: each UTF-16 unit on its
// own becomes one to three UTF-8 bytes (a surrogate pair two three-byte
// sequences), the bytes become RFC 4648 Base64 with padding, widened again.
#pragma once

#include <string>
#include <string_view>

namespace wsc {

class Base64Encoder {
public:
    // False for an empty text, or when the output could not be made (then
    // empty).
    bool Encode(std::u16string_view text);
    const std::u16string& Output() const { return output_; }

private:
    std::u16string output_;
};

}  // namespace wsc
