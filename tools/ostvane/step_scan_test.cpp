#include "tools/ostvane/step_scan.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

StepScan scan_text(const std::string& text) {
    TempDir dir;
    const std::string path = dir.write("model.step", text);
    return scan_step(path, 40, 60, 5);
}

std::string params(int n) {
    std::string s = "#9=P(";
    for (int i = 0; i < n; ++i) s += i ? ",1" : "1";
    return s + ");";
}

}  // namespace

// Bounds of 40 characters a line, 60 bytes and 5 parameters an entity.
TEST(StepScan, FindsTheFirstLineOrEntityBeyondTheBounds) {
    struct Case {
        const char* what;
        std::string text;
        size_t line;
        const char* problem;
    };
    const Case cases[] = {
        {"all within", "ISO-10303-21;\nDATA;\n#1=A('x',1);\n#2=B(#1);\nENDSEC;\n", 0, ""},
        {"parameters at the bound", "DATA;\n" + params(4) + "\n", 0, ""},
        {"one parameter past the bound", "DATA;\n#1=A(1);\n" + params(6) + "\n", 3, "parameters of one entity"},
        {"nested lists count", "DATA;\n#1=A((1),(2),(3));\n", 2, "parameters of one entity"},
        {"a long line", "DATA;\n#1=A('" + std::string(40, 'x') + "');\n", 2, "characters"},
        {"an entity over many lines", "DATA;\n\n#1=A('\n" + std::string(30, 'x') + "\n" + std::string(30, 'x') + "');\n",
         3, "bytes of one entity"},
        // Commas and semicolons in strings and comments are text.
        {"commas in a string", "DATA;\n#1=A('a,b,c,d,e,f,g');\n", 0, ""},
        {"a quote doubled in a string", "DATA;\n#1=A('it''s,,,,,,');\n", 0, ""},
        {"a semicolon in a string", "DATA;\n#1=A('x;y',1,2,3,4,5,6);\n", 2, "parameters of one entity"},
        {"commas in a comment", "DATA;\n/* ,,,,,,,,, */ #1=A(1);\n", 0, ""},
        {"a comment that opens with /*/", "DATA;\n/*/ ,,,,,,,, */#1=A(1);\n", 0, ""},
    };
    for (const Case& c : cases) {
        const StepScan s = scan_text(c.text);
        EXPECT_TRUE(s.readable) << c.what;
        EXPECT_EQ(s.line, c.line) << c.what;
        EXPECT_EQ(s.problem, c.problem) << c.what;
    }
    EXPECT_FALSE(scan_step("/no/such/file.step").readable);
}
