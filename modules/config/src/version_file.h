// The product's version file VERSION.INI: nine of its values, read once when
// the system constants are made. Sections are "[NAME]" lines (matched without
// regard to case), values "KEY=value" lines; only the keys of the table are
// taken, the first value of each wins, and a value is the line's bytes after
// the "=" as they stand.
//
// The lines are matched by hand with the meaning of the whole-line patterns
// "^\[([^\]]*)\]$" and "KEY=(.*)" (ECMAScript, case-blind): a recursive
// regular-expression match needs stack in proportion to the line, and a long
// line would end the host process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctrlcfg {

inline constexpr char16_t kVersionFileName[] = u"VERSION.INI";

struct VersionValue {
    uint32_t id;
    std::string value;
};

// Takes a file's bytes as they come, in pieces of any size, as the C
// library's text mode reads them (a CR before an LF is dropped) and split
// into lines at each LF.
class VersionFileParser {
public:
    VersionFileParser();

    void Feed(std::string_view bytes);
    // The last line, when the file does not end with an LF.
    void Finish();
    // In the order found; each id once.
    const std::vector<VersionValue>& Values() const { return values_; }
    std::vector<VersionValue>& Values() { return values_; }

private:
    void Line(std::string_view line);

    std::string line_;
    bool pendingCr_ = false;
    std::string section_;
    std::vector<VersionValue> values_;
};

// The values of a whole file.
std::vector<VersionValue> ParseVersionFile(std::string_view bytes);

// Reads folder\VERSION.INI (a separator is put between them when the folder
// has none). A file that cannot be opened or read gives what was read
// before, and nothing at all when it cannot be opened. Raises
// std::bad_alloc.
std::vector<VersionValue> ReadVersionFile(std::u16string_view folder);

}  // namespace ctrlcfg
