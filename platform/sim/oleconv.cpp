// Simulated OLE automation conversions, with the rules of VariantChangeType
// (numbers keep their value or overflow; text is parsed; objects convert by
// QueryInterface) and of the OLE date functions as Windows documents them
// and Wine reproduces them.
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "com_object.h"
#include "com_slots.h"
#include "core.h"
#include "tarv/platform/com.h"
#include "tarv/platform/oleconv.h"

namespace sim::detail {
namespace {

constexpr plat::Guid kIidIDispatch{0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A number a variant holds: integers exactly; a real as itself and rounded
// (half to even, as the OLE conversions round) while that fits 64 bits.
struct Number {
    bool isReal = false;
    double real = 0;
    bool integral = true;  // negative and magnitude hold the (rounded) value
    bool negative = false;
    uint64_t magnitude = 0;
};

std::optional<Number> Integer(int64_t v) {
    Number n;
    n.negative = v < 0;
    n.magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    return n;
}
std::optional<Number> Unsigned(uint64_t v) {
    Number n;
    n.magnitude = v;
    return n;
}
std::optional<Number> Real(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double r = std::nearbyint(d);
    Number n;
    n.isReal = true;
    n.real = d;
    n.integral = std::fabs(r) < 18446744073709551616.0;
    if (n.integral) {
        n.negative = r < 0;
        n.magnitude = uint64_t(std::fabs(r));
    }
    return n;
}

std::optional<Number> ParseText(const char16_t* s) {
    if (s == nullptr) return std::nullopt;
    std::string ascii;
    for (; *s; ++s) {
        if (*s > 0x7F) return std::nullopt;
        ascii.push_back(char(*s));
    }
    size_t a = ascii.find_first_not_of(" \t"), b = ascii.find_last_not_of(" \t");
    if (a == std::string::npos) return std::nullopt;
    ascii = ascii.substr(a, b - a + 1);
    size_t i = 0;
    if (ascii[i] == '-' || ascii[i] == '+') ++i;
    bool digits = false, point = false;
    for (; i < ascii.size(); ++i) {
        if (ascii[i] >= '0' && ascii[i] <= '9') digits = true;
        else if (ascii[i] == '.' && !point) point = true;
        else return std::nullopt;
    }
    if (!digits) return std::nullopt;
    if (!point) {
        const bool negative = ascii[0] == '-';
        uint64_t m = 0;
        for (char c : ascii) {
            if (c < '0' || c > '9') continue;
            if (m > (UINT64_MAX - uint64_t(c - '0')) / 10) return Real(std::stod(ascii));
            m = m * 10 + uint64_t(c - '0');
        }
        Number n;
        n.negative = negative && m != 0;
        n.magnitude = m;
        return n;
    }
    return Real(std::stod(ascii));
}

bool Equal(const char16_t* s, const char* word) {
    if (s == nullptr) return false;
    for (; *s && *word; ++s, ++word) {
        char16_t c = *s >= u'A' && *s <= u'Z' ? char16_t(*s + 32) : *s;
        if (c != char16_t(*word)) return false;
    }
    return *s == 0 && *word == 0;
}

// The number a variant of a simple type holds; nullopt when it holds none
// (kDispETypeMismatch), with *error set when its text is not a number.
std::optional<Number> NumberOf(const plat::Variant& v, plat::HResult* error) {
    *error = plat::kDispETypeMismatch;
    switch (v.vt) {
        case plat::kVtEmpty: return Integer(0);
        case plat::kVtI1: return Integer(int8_t(v.iVal & 0xFF));
        case plat::kVtUi1: return Unsigned(uint8_t(v.iVal & 0xFF));
        case plat::kVtI2: return Integer(v.iVal);
        case plat::kVtUi2: return Unsigned(uint16_t(v.iVal));
        case plat::kVtBool: return Integer(v.boolVal);
        case plat::kVtI4:
        case plat::kVtInt: return Integer(v.lVal);
        case plat::kVtUi4:
        case plat::kVtUint: return Unsigned(v.ulVal);
        case plat::kVtI8: return Integer(v.llVal);
        case plat::kVtUi8: return Unsigned(uint64_t(v.llVal));
        case plat::kVtR8:
        case plat::kVtDate: {
            auto n = Real(v.dblVal);
            if (!n) *error = plat::kDispEOverflow;
            return n;
        }
        case plat::kVtBstr: {
            if (Equal(v.bstrVal, "true")) return Integer(-1);
            if (Equal(v.bstrVal, "false")) return Integer(0);
            return ParseText(v.bstrVal);
        }
    }
    *error = plat::kDispEBadVarType;
    return std::nullopt;
}

bool Fits(const Number& n, int64_t least, uint64_t most) {
    if (!n.integral) return false;
    if (n.negative) return n.magnitude <= uint64_t(0) - uint64_t(least);
    return n.magnitude <= most;
}
int64_t Signed(const Number& n) { return n.negative ? int64_t(0 - n.magnitude) : int64_t(n.magnitude); }
double AsDouble(const Number& n) {
    if (n.isReal) return n.real;
    return n.negative ? -double(n.magnitude) : double(n.magnitude);
}
bool NonZero(const Number& n) { return n.isReal ? n.real != 0 : n.magnitude != 0; }

std::u16string Decimal(const Number& n) {
    std::string s;
    if (!n.isReal || (n.integral && n.real == std::nearbyint(n.real))) {
        s = (n.negative ? "-" : "") + std::to_string(n.magnitude);
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", n.real);
        s = buf;
    }
    return std::u16string(s.begin(), s.end());
}

// --- calendar ---------------------------------------------------------------

// Days since 1899-12-30 of a civil date (month and day may be out of
// range: they carry).
int64_t DaysFrom(int64_t year, int64_t month, int64_t day) {
    year += (month - 1) >= 0 ? (month - 1) / 12 : -((12 - month) / 12);
    month = ((month - 1) % 12 + 12) % 12 + 1;
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 693899 + (day - 1);  // 1899-12-30 is day 693899 after 0000-03-01
}

void CivilOf(int64_t days, int64_t* year, int64_t* month, int64_t* day) {
    const int64_t z = days + 693899;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace
}  // namespace sim::detail

namespace plat {
using namespace sim::detail;

HResult VariantChangeType(Variant* dest, const Variant* src, uint16_t flags, uint16_t vt) {
    if (auto f = Call("VariantChangeType", std::to_string(src->vt) + " " + std::to_string(vt)))
        return static_cast<HResult>(*f);
    Variant out;
    VariantInit(&out);
    if (src->vt == vt) {
        HResult hr = VariantCopy(&out, src);
        if (Failed(hr)) return hr;
    } else if (vt == kVtDispatch || vt == kVtUnknown) {
        if ((src->vt != kVtDispatch && src->vt != kVtUnknown)) return kDispETypeMismatch;
        if (src->punkVal == nullptr) return kENoInterface;
        // Through the object's own IUnknown, as oleaut32 asks any object.
        void* object = nullptr;
        const Guid& iid = vt == kVtDispatch ? kIidIDispatch : kIidIUnknown;
        HResult hr = IsComObject(src->punkVal) ? QueryInterface(src->punkVal, iid, &object)
                                               : ComQueryInterface(src->punkVal, iid, &object);
        if (Failed(hr)) return hr;
        out.vt = vt;
        out.punkVal = object;
    } else if (src->vt == kVtDispatch || src->vt == kVtUnknown || src->vt == kVtNull || src->vt == kVtError) {
        // An object's value is asked through IDispatch::Invoke; the
        // simulated objects have none to give.
        return kDispETypeMismatch;
    } else if (vt == kVtBstr) {
        HResult error = 0;
        std::optional<Number> n = NumberOf(*src, &error);
        if (!n) return error;
        std::u16string text = Decimal(*n);
        out.vt = kVtBstr;
        out.bstrVal = SysAllocStringLen(text.data(), uint32_t(text.size()));
        if (out.bstrVal == nullptr) return static_cast<HResult>(0x8007000Eu);
    } else {
        HResult error = 0;
        std::optional<Number> n = NumberOf(*src, &error);
        if (!n) return error;
        out.vt = vt;
        switch (vt) {
            case kVtBool:
                out.boolVal = NonZero(*n) ? kVariantTrue : kVariantFalse;
                break;
            case kVtI1: if (!Fits(*n, -128, 127)) return kDispEOverflow; out.iVal = int16_t(int8_t(Signed(*n))); break;
            case kVtUi1: if (!Fits(*n, 0, 255)) return kDispEOverflow; out.iVal = int16_t(Signed(*n)); break;
            case kVtI2: if (!Fits(*n, -32768, 32767)) return kDispEOverflow; out.iVal = int16_t(Signed(*n)); break;
            case kVtUi2: if (!Fits(*n, 0, 65535)) return kDispEOverflow; out.iVal = int16_t(uint16_t(Signed(*n))); break;
            case kVtI4:
            case kVtInt:
                if (!Fits(*n, INT32_MIN, INT32_MAX)) return kDispEOverflow;
                out.lVal = int32_t(Signed(*n));
                break;
            case kVtUi4:
            case kVtUint:
                if (!Fits(*n, 0, UINT32_MAX)) return kDispEOverflow;
                out.ulVal = uint32_t(n->magnitude);
                break;
            case kVtI8:
                if (!Fits(*n, INT64_MIN, INT64_MAX)) return kDispEOverflow;
                out.llVal = Signed(*n);
                break;
            case kVtUi8:
                if (!Fits(*n, 0, UINT64_MAX)) return kDispEOverflow;
                out.llVal = int64_t(n->magnitude);
                break;
            case kVtR8:
            case kVtDate:
                out.dblVal = AsDouble(*n);
                if (vt == kVtDate && (out.dblVal < -657434.0 || out.dblVal >= 2958466.0)) return kDispEOverflow;
                break;
            default:
                return kDispEBadVarType;
        }
    }
    // Only now is the destination given up: a failed conversion leaves it.
    HResult hr = VariantClear(dest);
    if (Failed(hr)) {
        VariantClear(&out);
        return hr;
    }
    *dest = out;
    return kSOk;
}

int32_t VariantTimeToSystemTime(double date, SystemTime* out) {
    Call("VariantTimeToSystemTime");
    if (!(date >= -657434.0 && date < 2958466.0)) return 0;
    double whole = std::trunc(date);
    int64_t days = int64_t(whole);
    // Below zero the fraction is still the time of day: -1.25 is 06:00 on 1899-12-29.
    int64_t seconds = std::llround(std::fabs(date - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    int64_t y, m, d;
    CivilOf(days, &y, &m, &d);
    if (y < 100 || y > 9999) return 0;
    // 1899-12-30 was a Saturday.
    const uint16_t dow = uint16_t(((days + 6) % 7 + 7) % 7);
    *out = SystemTime{uint16_t(y), uint16_t(m), dow, uint16_t(d), uint16_t(seconds / 3600),
                      uint16_t(seconds / 60 % 60), uint16_t(seconds % 60), 0};
    return 1;
}

int32_t SystemTimeToVariantTime(const SystemTime* in, double* out) {
    Call("SystemTimeToVariantTime");
    if (in->wMonth > 12 || in->wDay > 31 || in->wYear > 9999 || int16_t(in->wYear) < 0) return 0;
    int64_t year = in->wYear;
    if (year < 30) year += 2000;
    else if (year < 100) year += 1900;
    const int64_t total = DaysFrom(year, in->wMonth, in->wDay) * 86400 + int64_t(in->wHour) * 3600 +
                          int64_t(in->wMinute) * 60 + in->wSecond;
    const int64_t days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
    const double fraction = double(total - days * 86400) / 86400.0;
    *out = days >= 0 ? double(days) + fraction : double(days) - fraction;
    return 1;
}

}  // namespace plat
