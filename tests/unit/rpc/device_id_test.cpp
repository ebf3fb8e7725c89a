// The device id rule: lower-case, trim, last dash-separated piece.
#include <gtest/gtest.h>

#include "rpc/queries.hpp"

namespace tamrix {
namespace {

TEST(ExtractHexID, Table) {
    struct Case {
        const char* src;
        const char* want;
    } cases[] = {
        {"Abc-Def-0A1B2C3D4E5F", "0a1b2c3d4e5f"},
        {"  0A1B2C  ", "0a1b2c"},
        {"abc", "abc"},
        {"abc-", ""},
        {"", ""},
        // two adjacent dashes leave an empty piece between them, not at the end
        {"a--B", "b"},
        // blanks next to a dash stay in the piece; only the ends are trimmed
        {"tamrixplug - A8032AB12C34", " a8032ab12c34"},
        // Unicode white space at the ends: no-break space, ideographic space, line separator
        {"\u00A0\u3000TamrixHT-027AC0A80002\u2028", "027ac0a80002"},
        {"\t\n\v\f\r x \r\n", "x"},
        {" \t ", ""},
        // Unicode lower-case mapping beyond ASCII
        {"ÄÖÜ-ÉÈ", "éè"},
        {"ΣΩΔ", "σωδ"},
        {"ДОМ-ЖЁЛТЫЙ", "жёлтый"},
        {"İ", "i"},
        {"\u212A", "k"},  // Kelvin sign
        {"\u01C4\u10A0\u13A0", "\u01C6\u2D00\uAB70"},  // Latin Extended-B, Georgian, Cherokee
        {"\U00010400\u2160\u24B6", "\U00010428\u2170\u24D0"},  // Deseret, Roman numeral, circled letter
        // invalid UTF-8 becomes U+FFFD
        {"AB\xff", "ab\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractHexID(c.src), c.want) << "src: \"" << c.src << "\"";
}

TEST(ExtractHexID, IDhexUsesTheRule) {
    TamrixGetDeviceInfo info;
    info.Id = "TamrixRelay2PM-027A0AFA0002";
    EXPECT_EQ(info.IDhex(), "027a0afa0002");
}

}  // namespace
}  // namespace tamrix
