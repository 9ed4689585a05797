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
        {"=1+2", "\"=1+2\""},
        {"Ventil \xC3\xB8st", "\"Ventil \xC3\xB8st\""},
    };
    for (const Case& c : cases) EXPECT_EQ(write_csv_field(c.text), c.field) << c.text;
}

}  // namespace
