/*
 * Checks the nesting scan by itself, then the text reader built on it, at the exact limit and far
 * beyond it. Generated bracket runs stand in for deeply nested input.
 */
#include "platform/json_read.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Gives depth openers followed by as many closers, so nested(3) is "[[[]]]".
std::string nested(int depth, char open = '[', char close = ']') {
    return std::string(size_t(depth), open) + std::string(size_t(depth), close);
}

}  // namespace

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
    struct Case { std::string text; int depth; };
    const Case cases[] = {
        {"", 0},
        {"3", 0},
        {"[]", 1},
        {"{\"a\": [1, {\"b\": []}]}", 4},
        {"[\"[[[[\"]", 1},                  // brackets in a string do not count
        {"[\"\\\"[[[[\"]", 1},              // nor after an escaped quote
        {"[\"\\\\\", [[]]]", 3},            // an escaped backslash ends the escape
        {"]]]][]", 1},                      // stray closers never go below zero
        {nested(256), 256},
    };
    for (const Case& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
    // The scan stops once past the bound.
    EXPECT_EQ(json_nesting_depth(nested(100000)), kJsonMaxDepth + 1);
}

TEST(JsonNesting, DeepTextIsRefusedWithTheSourceNamedAndShallowTextRead) {
    // Starts as a number so that a null or a list found later must have been put there by the
    // reader.
    nlohmann::json out = 1;
    std::string error;
    EXPECT_TRUE(read_json_text(nested(kJsonMaxDepth), "a.json", out, error)) << error;
    EXPECT_TRUE(out.is_array());

    // One level past the limit, far past it, and far past it inside an object. The last shows that
    // braces and brackets add to the same depth.
    for (const std::string& deep : {nested(kJsonMaxDepth + 1), nested(100000), "{\"a\":" + nested(100000) + "}"}) {
        out = 1;
        EXPECT_FALSE(read_json_text(deep, "/x/settings.json", out, error));
        EXPECT_EQ(error, "/x/settings.json: JSON nested deeper than 256 levels");
        EXPECT_TRUE(out.is_null());
    }
    // Shallow but cut off, so it passes the depth scan and fails in the parser, with the other
    // message.
    EXPECT_FALSE(read_json_text("{\"a\": ", "b.json", out, error));
    EXPECT_EQ(error, "b.json: not valid JSON");
    // The same text is refused by default and accepted once comments are allowed.
    EXPECT_FALSE(read_json_text("// c\n{}", "b.json", out, error));
    EXPECT_TRUE(read_json_text("// c\n{}", "b.json", out, error, true));
}
