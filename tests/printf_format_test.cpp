/*
 * Checks how printfFormat expands %s, %d, %v and %%, with field widths, and what text it gives for
 * an argument of the wrong type.
 */
#include "logger/printf_format.h"

#include <gtest/gtest.h>

namespace vrk::logger {
namespace {

TEST(PrintfFormat, ExpandsStringIntegerAndDefaultForm) {
  EXPECT_EQ(printfFormat("%s has %d pods", std::string("ns"), 3), "ns has 3 pods");
  EXPECT_EQ(printfFormat("%v and %v, %v %v %v", 42, "text", 2.5, true, 'x'), "42 and text, 2.5 true x");
  EXPECT_EQ(printfFormat("%5d|%-4s|%%", 7, "ab"), "    7|ab  |%");
}

TEST(PrintfFormat, MismatchedArgumentsStillProduceText) {
  const std::string text = printfFormat("%d", "not a number");
  // The unexpanded format comes first, then the marker; what follows is not pinned.
  EXPECT_TRUE(text.starts_with("%d%!(BADFORMAT")) << text;
}

}  // namespace
}  // namespace vrk::logger
