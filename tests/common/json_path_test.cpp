#include "velmora/common/json_path.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

constexpr const char* kAnswer = R"({
  "data": {
    "version": "1.37", "price": 12.50, "whole": 20.0, "rate": 9.9, "count": 42,
    "on": true, "off": false, "none": null, "rates": {"101": 0.5}, "empty": {},
    "pageList": [{"title": "t0"}, {"title": "t1"}, {"title": "t2"}],
    "text": "a\"b\\c\/d\te\u4e2d\u00e9|\u0e01|\ud83d\ude00"
  },
  "a": {"s": "x", "n": 1, "z": null},
  "join": [{"gn": "g0"}, {"gn": "g1"}, {"gn": "g2"}, {"gn": "g3"}],
  "m": [[1, [2, 3]], [4]],
  "name with space": "ok"
})";

class JsonGetTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(json_parse(doc_, kAnswer)); }
    JsonDoc doc_;
};

TEST_F(JsonGetTest, ReadsValuesByPath) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"data.version", "1.37"},
        {"data.update_url", ""},
        {"data.price", "12.5"},
        {"data.whole", "20"},
        {"data.rate", "9.9"},
        {"data.count", "42"},
        {"data.on", "-1"},
        {"data.off", "0"},
        {"data.none", ""},
        {"data.pageList[2].title", "t2"},
        {"data.pageList[3].title", ""},
        {"join[3].gn", "g3"},
        {"join[5].gn", ""},
        // Escapes resolved; characters GBK lacks (Thai, emoji) become "?".
        {"data.text", "a\"b\\c/d\te中é|?|?"},
        // A step through a string, a number or null finds nothing.
        {"a.s.b", ""},
        {"a.n.b", ""},
        {"a.z.b", ""},
        {"a.s[0]", ""},
        {"data[0]", ""},
        {"m[0][1][1]", "3"},
        {"m[1][0]", "4"},
        {"m[0][2]", ""},
        {"  data.version  ", "1.37"},
        {"name with space", "ok"},
        {"Data.version", ""},
        // Malformed paths.
        {"", ""},
        {"   ", ""},
        {"data..version", ""},
        {"data.", ""},
        {".data", ""},
        {"data.pageList[x].title", ""},
        {"data.pageList[0.title", ""},
        {"data.pageList[].title", ""},
        {"data.pageList[-1].title", ""},
        {"data.pageList[0]x", ""},
        {"data.pageList.[0]", ""},
        {"data.pageList[99999999999999999999999].title", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_get(doc_, c.path), c.expected) << c.path;
}

TEST_F(JsonGetTest, ObjectsAndArraysReadAsNonEmptyText) {
    EXPECT_NE(json_get(doc_, "data.rates"), "");
    EXPECT_NE(json_get(doc_, "data.empty"), "");
    EXPECT_NE(json_get(doc_, "data.pageList"), "");
    EXPECT_NE(json_get(doc_, "data.pageList[0]"), "");
}

TEST_F(JsonGetTest, CountsElementsAndMembers) {
    struct Case {
        const char* path;
        std::size_t expected;
    };
    const Case cases[] = {
        {"data.pageList", 3},
        {"data.nothing", 0},
        {"data.version", 0},
        {"data.rates", 1},
        {"data.empty", 0},
        {"", 5},
        {" ", 5},
        {"m[0]", 2},
        {"join[9]", 0},
        {"data..x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_count(doc_, c.path), c.expected) << c.path;
}

TEST_F(JsonGetTest, FailedParseEmptiesTheDocument) {
    EXPECT_FALSE(json_parse(doc_, "<html>502 Bad Gateway</html>"));
    EXPECT_EQ(json_count(doc_, ""), 0u);
    EXPECT_EQ(json_count(doc_, "data.pageList"), 0u);
    EXPECT_EQ(json_get(doc_, "data.version"), "");
    EXPECT_EQ(json_get(doc_, "data"), "");
}

TEST(JsonParseTest, AcceptsExactlyOneNonNullValue) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"{}", true},
        {"[]", true},
        {" \r\n\t{\"a\":1}\r\n ", true},
        {"\"text\"", true},
        {"0", true},
        {"false", true},
        {"null", false},
        {" null ", false},
        {"", false},
        {"  ", false},
        {"jsonp1({\"a\":1})", false},
        {"jsonp1({\"a\":1});", false},
        {"{\"a\":1} trailing", false},
        {"{\"a\":1}{}", false},
        {"{\"a\":1", false},
        {"{'a':1}", false},
        {"{\"a\":1,}", false},
        {"[1e400]", false},
        {"// c\n{}", false},
    };
    for (const auto& c : cases) {
        JsonDoc doc;
        EXPECT_EQ(json_parse(doc, c.text), c.expected) << c.text;
    }
}

TEST(JsonParseTest, RootArrayIsIndexedFromThePathStart) {
    JsonDoc doc;
    ASSERT_TRUE(json_parse(doc, R"([{"x":"a"},{"x":"b","y":[7]}])"));
    EXPECT_EQ(json_get(doc, "[1].x"), "b");
    EXPECT_EQ(json_get(doc, " [1].y[0] "), "7");
    EXPECT_EQ(json_get(doc, "[2].x"), "");
    EXPECT_EQ(json_get(doc, "x"), "");
    EXPECT_EQ(json_count(doc, ""), 2u);
    EXPECT_EQ(json_count(doc, "[1]"), 2u);
}

TEST(JsonParseTest, NumbersReadAsShortestDecimalText) {
    struct Case {
        const char* json;
        const char* expected;
    };
    const Case cases[] = {
        {"12.50", "12.5"},
        {"20.0", "20"},
        {"0.1", "0.1"},
        {"-0.5", "-0.5"},
        {"-0.0", "0"},
        {"1E2", "100"},
        {"123.456e1", "1234.56"},
        {"1e20", "100000000000000000000"},
        {"1e21", "1e+21"},
        {"0.000001", "0.000001"},
        {"1.5e-7", "1.5e-7"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"651234567890", "651234567890"},
    };
    for (const auto& c : cases) {
        JsonDoc doc;
        ASSERT_TRUE(json_parse(doc, std::string("[") + c.json + "]")) << c.json;
        EXPECT_EQ(json_get(doc, "[0]"), c.expected) << c.json;
    }
}

TEST(JsonParseTest, BrokenUtf8AndDeepNestingDoNotFail) {
    JsonDoc doc;
    EXPECT_TRUE(json_parse(doc, "{\"a\":\"x\xFFy\"}"));
    EXPECT_EQ(json_get(doc, "a"), "x?y");

    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(json_parse(doc, deep));
    EXPECT_EQ(json_serialize(doc), "null");
    const std::string shallow = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(json_parse(doc, shallow));
    EXPECT_TRUE(json_parse(doc, json_serialize(doc)));
}

TEST(JsonSetTest, WritesMembersInOrderWithEscapes) {
    JsonDoc doc;
    EXPECT_EQ(json_serialize(doc), "{}");
    EXPECT_TRUE(json_set(doc, "text", "say \"hi\""));
    EXPECT_TRUE(json_set(doc, "url", "C:\\dir/x?a=1"));
    EXPECT_EQ(json_serialize(doc), R"({"text":"say \"hi\"","url":"C:\\dir/x?a=1"})");
    EXPECT_EQ(json_get(doc, "text"), "say \"hi\"");

    json_clear(doc);
    EXPECT_TRUE(json_set(doc, "v", "\b\t\n\f\r\x01\x1f\x7f/é中"));
    EXPECT_EQ(json_serialize(doc), "{\"v\":\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/é中\"}");
}

TEST(JsonSetTest, ReplacesInPlaceAndCreatesObjectsOnTheWay) {
    JsonDoc doc;
    EXPECT_TRUE(json_set(doc, "a", "1"));
    EXPECT_TRUE(json_set(doc, "b", "2"));
    EXPECT_TRUE(json_set(doc, "a", "3"));
    EXPECT_TRUE(json_set(doc, " data.type ", "4"));
    EXPECT_TRUE(json_set(doc, "data.more", "5"));
    EXPECT_EQ(json_serialize(doc), R"({"a":"3","b":"2","data":{"type":"4","more":"5"}})");
    EXPECT_EQ(json_count(doc, "data"), 2u);

    // Refused sets change nothing.
    const std::string before = json_serialize(doc);
    for (const char* path : {"list[0]", "a.x", "data.type.x", "", "a..b", "[0]", "b."}) {
        EXPECT_FALSE(json_set(doc, path, "x")) << path;
    }
    EXPECT_EQ(json_serialize(doc), before);
}

TEST(JsonSetTest, AppendsToAParsedObjectOnly) {
    JsonDoc doc;
    ASSERT_TRUE(json_parse(doc, R"({"z":1,"a":[true,null,1.5]})"));
    EXPECT_TRUE(json_set(doc, "text", "x"));
    EXPECT_EQ(json_serialize(doc), R"({"z":1,"a":[true,null,1.5],"text":"x"})");

    ASSERT_TRUE(json_parse(doc, "[1]"));
    EXPECT_FALSE(json_set(doc, "text", "x"));
    EXPECT_EQ(json_serialize(doc), "[1]");
}

TEST(JsonDocTest, CopiesAreIndependent) {
    JsonDoc a;
    json_set(a, "k", "1");
    JsonDoc b = a;
    json_set(b, "k", "2");
    EXPECT_EQ(json_get(a, "k"), "1");
    JsonDoc c = std::move(b);
    EXPECT_EQ(json_get(c, "k"), "2");
}

}  // namespace
}  // namespace velmora
