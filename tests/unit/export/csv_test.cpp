// CSV cells as a spreadsheet must read them: quoting by RFC 4180 and the
// apostrophe before anything a spreadsheet would run as a formula.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/csv.hpp"

namespace tamrix::csv {
namespace {

TEST(Csv, CellsQuotedAndGuarded) {
    struct Case {
        std::string cell;
        std::string written;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"配电柜", "配电柜"},
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"a=b", "a=b"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        std::string out;
        appendRecord(out, {c.cell});
        EXPECT_EQ(out, c.written + "\r\n") << c.cell;
    }
    std::string row;
    appendRecord(row, {"a", "", "c"});
    EXPECT_EQ(row, "a,,c\r\n");
}

}  // namespace
}  // namespace tamrix::csv
