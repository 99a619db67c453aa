/*
 * Checks the docstring text built from plain documentation structs, comparing whole strings so
 * that each space and newline counts. Function docs run as a parameterised table of summary,
 * parameters and return text; class docs, with attributes in place of parameters, are compared
 * directly in one test. A null text stands for documentation that is absent, an empty one need
 * not.
 */
#include "python/tarsel/docstring.hpp"

#include <gtest/gtest.h>

namespace {

using tarsel::ClassDoc;
using tarsel::FunctionDoc;
using tarsel::Text;

struct FunctionCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    FunctionDoc doc;
    std::string expected;
};

class FunctionDocstring : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(FunctionDocstring, MatchesTheLayoutToTheCharacter) {
    EXPECT_EQ(tarsel::function_docstring(GetParam().doc), GetParam().expected);
}

const char* read_summary =
    "Deserialize file bytes into this entity, replacing its contents. Unmodeled chunks are preserved so an "
    "unmodified entity rewrites byte-for-byte.";

// Parameter lines end in a newline and the return text does not. Continuation lines indent by
// eight spaces under a parameter, four under Returns. A newline ending the summary counts towards
// the blank line after it, while one ending a parameter text is kept and adds an empty line.
INSTANTIATE_TEST_SUITE_P(
    Cases, FunctionDocstring,
    ::testing::Values(
        FunctionCase{"args_only", {read_summary, {{"data", "the file bytes"}}, nullptr},
                     std::string(read_summary) + "\n\nArgs:\n    data: the file bytes\n"},
        FunctionCase{"returns_only", {"Serialize this entity.", {}, "the file bytes"},
                     "Serialize this entity.\n\nReturns:\n    the file bytes"},
        FunctionCase{"nothing", {nullptr, {{nullptr, nullptr}}, nullptr}, ""},
        FunctionCase{"summary_ending_in_newline", {"Sum.\n", {{"a", "x"}}, "r"},
                     "Sum.\n\nArgs:\n    a: x\n\nReturns:\n    r"},
        FunctionCase{"two_line_texts", {"S", {{"a", "one\ntwo"}}, "first\nsecond"},
                     "S\n\nArgs:\n    a: one\n        two\n\nReturns:\n    first\n    second"},
        FunctionCase{"text_ending_in_newline", {"S", {{"a", "x\n"}}, nullptr}, "S\n\nArgs:\n    a: x\n\n"},
        FunctionCase{"present_but_empty", {"S", {{"a", Text("", true)}}, nullptr}, "S\n\nArgs:\n    a: \n"},
        FunctionCase{"only_second_documented", {"S", {{"a", nullptr}, {"b", "doc"}}, nullptr},
                     "S\n\nArgs:\n    b: doc\n"},
        FunctionCase{"nameless_parameter", {"S", {{nullptr, "doc"}}, nullptr}, "S\n\nArgs:\n    ?: doc\n"},
        FunctionCase{"no_summary_returns", {nullptr, {}, "r"}, "Returns:\n    r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClassDocstring, Layouts) {
    EXPECT_EQ(tarsel::class_docstring(ClassDoc{"Summary.", {}}), "Summary.");
    EXPECT_EQ(tarsel::class_docstring(ClassDoc{nullptr, {}}), "");
    // With an empty summary the section starts the string, with no blank line before it.
    EXPECT_EQ(tarsel::class_docstring(ClassDoc{"", {{"a", "x"}}}), "Attributes:\n    a: x\n");
    EXPECT_EQ(tarsel::class_docstring(ClassDoc{"Flags.", {{"lowres_4bit", "2048 bytes."}, {"b", "two\nlines"}}}),
              "Flags.\n\nAttributes:\n    lowres_4bit: 2048 bytes.\n    b: two\n        lines\n");
    EXPECT_EQ(tarsel::class_docstring(ClassDoc{"S\n", {{"a", "x\n"}}}), "S\n\nAttributes:\n    a: x\n\n");
}

}  // namespace
