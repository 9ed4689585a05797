#include "platform/csv_field.h"

#include <gtest/gtest.h>

namespace {

TEST(CsvField, QuotesTheTextAndTurnsInnerQuotesIntoApostrophes) {
    struct Case {
        std::string text;
        std::string field;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"Valve", "\"Valve\""},
        {"say \"hi\", then go", "\"say 'hi', then go\""},
        {"\"", "\"'\""},
        {"line one\nline two\r\n", "\"line one\nline two\r\n\""},
        {"it's", "\"it's\""},
        {"Ventil \xC3\xB8st", "\"Ventil \xC3\xB8st\""},
    };
    for (const Case& c : cases) EXPECT_EQ(write_csv_field(c.text), c.field) << c.text;
}

// A spreadsheet runs a cell starting with one of these as a formula: the
// field gets an apostrophe in front inside its quotes, and nothing else
// changes. The same bytes later in the text are left alone.
TEST(CsvField, GuardsTextsThatASpreadsheetWouldRunAsAFormula) {
    struct Case {
        std::string text;
        std::string field;
    };
    const Case cases[] = {
        {"=1+1", "\"'=1+1\""},
        {"+49 30 1234", "\"'+49 30 1234\""},
        {"-2", "\"'-2\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"=\"a\"", "\"'='a'\""},
        {"a=1", "\"a=1\""},
        {" =1", "\" =1\""},
        {"'=1", "\"'=1\""},
        {"\nx", "\"\nx\""},
    };
    for (const Case& c : cases) EXPECT_EQ(write_csv_field(c.text), c.field) << c.text;
}

}  // namespace
