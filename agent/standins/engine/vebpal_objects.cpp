// Stand-in of the engine's platform library, its per-sample objects and
// block items, and its text conversion: logs through vebplg, keeps the
// balance of objects and open items.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <tarv/standins/engine_events_control.h>

struct TarvPalObject {
    ISample* sample;
};
struct TarvPalItem {
    std::vector<uint8_t> block;
};

namespace {

std::atomic<int32_t> g_objects{0};
std::atomic<int32_t> g_items{0};

struct Block {
    std::mutex lock;
    std::vector<uint8_t> bytes;
};
Block& B() {
    static auto* block = new Block;
    return *block;
}

bool Armed(const char* operation, const std::string& detail, int32_t* code) {
    return VEBSTAND_Enter(operation, detail.c_str(), code) != 0;
}

std::string Hex(const void* data, uint32_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; p != nullptr && i < size; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0xF];
    }
    return out;
}

// One code point of UTF-8 at text[i]; U+FFFD for a malformed sequence,
// which consumes one byte.
uint32_t NextCodePoint(const uint8_t* text, size_t n, size_t& i) {
    const uint8_t b = text[i];
    if (b < 0x80) {
        ++i;
        return b;
    }
    const int more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    if (more == 0) {
        ++i;
        return 0xFFFD;
    }
    uint32_t cp = b & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
        if (i + k >= n || (text[i + k] & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(more) + 1;
    return cp;
}

}  // namespace

extern "C" {

VEBPAL_API TarvResult TARV_ENGINE_CDECL VEBPAL_InitializeObject(TarvPalObject** out,
                                                                IPluginManager* pluginManager,
                                                                IManagerBase* manager,
                                                                TProfile profile,
                                                                ISample* sample) {
    int32_t code = 0;
    const bool ours = pluginManager == VEBSTAND_PluginManager() && manager == VEBSTAND_Manager();
    if (Armed("VEBPAL_InitializeObject",
              std::string(ours ? "engine" : "other") + " " + std::to_string(profile), &code)) {
        return code;
    }
    if (out == nullptr) return TARV_E_INVALIDARG;
    *out = new TarvPalObject{sample};
    ++g_objects;
    return 0;
}

VEBPAL_API void TARV_ENGINE_CDECL VEBPAL_FreeObject(TarvPalObject* object) {
    int32_t code = 0;
    Armed("VEBPAL_FreeObject", object ? "object" : "null", &code);
    if (object == nullptr) return;
    delete object;
    --g_objects;
}

VEBPAL_API TarvResult TARV_ENGINE_CDECL ZUTPAL_SetInfoItem(TarvPalObject* object, uint32_t item,
                                                           const void* data, uint32_t size) {
    int32_t code = 0;
    if (Armed("ZUTPAL_SetInfoItem", std::to_string(item) + " " + Hex(data, size), &code)) {
        return code;
    }
    return object != nullptr && data != nullptr ? 0 : TARV_E_INVALIDARG;
}

VEBPAL_API TarvResult TARV_ENGINE_CDECL ZUTPAL_FindFirstItem(TarvPalObject* object, uint32_t item,
                                                             TarvPalItem** out) {
    int32_t code = 0;
    if (Armed("ZUTPAL_FindFirstItem", std::to_string(item), &code)) return code;
    if (object == nullptr || out == nullptr) return TARV_E_INVALIDARG;
    std::lock_guard<std::mutex> guard(B().lock);
    *out = new TarvPalItem{B().bytes};
    ++g_items;
    return 0;
}

VEBPAL_API TarvResult TARV_ENGINE_CDECL ZUTPAL_GetBLKValue(TarvPalItem* item, uint32_t index,
                                                           void* buffer, uint32_t* size) {
    int32_t code = 0;
    if (Armed("ZUTPAL_GetBLKValue", std::to_string(index) + (buffer ? " buffer" : " null") +
                                        " size=" + (size ? std::to_string(*size) : "null"),
              &code)) {
        return code;
    }
    if (item == nullptr || size == nullptr) return TARV_E_INVALIDARG;
    const uint32_t needed = static_cast<uint32_t>(item->block.size());
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return kCoordMoreData;
    }
    if (needed != 0) std::memcpy(buffer, item->block.data(), needed);
    *size = needed;
    return 0;
}

VEBPAL_API void TARV_ENGINE_CDECL ZUTPAL_FindCloseItem(TarvPalItem* item) {
    int32_t code = 0;
    Armed("ZUTPAL_FindCloseItem", item ? "item" : "null", &code);
    if (item == nullptr) return;
    delete item;
    --g_items;
}

VEBPAL_API int32_t TARV_ENGINE_CDECL VEZMultibyteToWideChar(uint32_t codePage, const char* text,
                                                            int32_t bytes, char16_t* out,
                                                            int32_t units) {
    int32_t code = 0;
    if (Armed("VEZMultibyteToWideChar", std::to_string(codePage) + " " + std::to_string(units),
              &code)) {
        return 0;
    }
    if (codePage != 65001 || text == nullptr || units < 0) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const size_t n = bytes < 0 ? std::strlen(text) + 1 : static_cast<size_t>(bytes);
    std::u16string wide;
    for (size_t i = 0; i < n;) {
        const uint32_t cp = NextCodePoint(p, n, i);
        if (cp >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(cp);
        }
    }
    if (units == 0) return static_cast<int32_t>(wide.size());
    if (static_cast<size_t>(units) < wide.size()) return 0;
    std::memcpy(out, wide.data(), wide.size() * 2);
    return static_cast<int32_t>(wide.size());
}

VEBPAL_API void TARV_ENGINE_CDECL VEBPAL_Test_SetBlock(const void* bytes, uint32_t size) {
    std::lock_guard<std::mutex> guard(B().lock);
    const auto* p = static_cast<const uint8_t*>(bytes);
    B().bytes.assign(p, p + (p ? size : 0));
}

VEBPAL_API int32_t TARV_ENGINE_CDECL VEBPAL_Test_LiveObjects() { return g_objects; }
VEBPAL_API int32_t TARV_ENGINE_CDECL VEBPAL_Test_OpenItems() { return g_items; }

}  // extern "C"
