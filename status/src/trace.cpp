// Trace messages of the plug-in: "what 0x1234ABCD", built without the heap,
// so a failure of memory can still be told.
#include "zelk.h"

namespace zelk {

void Trace(const plat::Guid& file, uint16_t number, const char16_t* what, int64_t code) {
    if (!plat::TraceEnabled(plat::kTraceLevelError, kTraceFlag)) return;
    char16_t text[160];
    size_t n = 0;
    for (; what != nullptr && what[n] != 0 && n < 120; ++n) text[n] = what[n];
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    text[n++] = u' ';
    if (code < 0 && code >= INT32_MIN) code = static_cast<uint32_t>(code);  // an HRESULT as it is written
    if (code < 0) {
        text[n++] = u'-';
        code = -code;
    }
    text[n++] = u'0';
    text[n++] = u'x';
    int digits = 1;
    while (digits < 16 && (uint64_t(code) >> (4 * digits)) != 0) ++digits;
    for (int i = digits - 1; i >= 0; --i) text[n++] = kHex[(uint64_t(code) >> (4 * i)) & 15];
    text[n] = 0;
    plat::TraceText(plat::kTraceLevelError, file, number, text);
}

}  // namespace zelk
