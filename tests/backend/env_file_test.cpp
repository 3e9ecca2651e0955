/*
 * Checks parse_env_file against a table of .env texts, each compared with the exact ordered
 * entries it should yield. The cases pin down quoting, comments, whitespace and the export prefix.
 * Values are taken literally, with no escapes or expansion; repeated keys are all kept, and a line
 * with a NUL is dropped.
 */
#include "backend/env_file.hpp"

#include <gtest/gtest.h>

namespace glimmora::backend {
namespace {

using namespace std::string_literals;

TEST(EnvFile, LineTable) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<EnvEntry> expect;
  };
  // The NUL case uses the s literal suffix so its embedded zero bytes stay in the string instead
  // of ending it.
  const std::vector<Case> cases = {
      {"plain", "A=1\nB=two", {{"A", "1"}, {"B", "two"}}},
      {"export prefix and double-quoted value with a space", "export GREETING=\"hello world\"",
       {{"GREETING", "hello world"}}},
      {"single quotes", "K='v w'", {{"K", "v w"}}},
      {"mixed quotes are kept", "K='v\"", {{"K", "'v\""}}},
      {"a lone quote is a value of its own", "K=\"", {{"K", "\""}}},
      {"empty quotes give an empty value", "K=\"\"", {{"K", ""}}},
      {"key and = only", "EMPTY=", {{"EMPTY", ""}}},
      {"empty key and no = are skipped", "=x\nNOEQUALS\n  = y", {}},
      {"comments and blank lines", "# c\n\n   \n  # indented\nA=1", {{"A", "1"}}},
      {"hash after the value belongs to it", "A=1 # not a comment", {{"A", "1 # not a comment"}}},
      {"windows line endings", "A=1\r\nB=\"x\"\r\n", {{"A", "1"}, {"B", "x"}}},
      {"whitespace around key and value", "  A  =  1  ", {{"A", "1"}}},
      {"first = splits", "URL=http://h/?a=b", {{"URL", "http://h/?a=b"}}},
      {"no escapes, no expansion", "P=a\\nb $HOME", {{"P", "a\\nb $HOME"}}},
      {"export without a space is a key", "exportA=1", {{"exportA", "1"}}},
      {"export alone is no entry", "export ", {}},
      {"repeated key kept twice in order", "A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
      {"PORT can be set", "PORT=4100", {{"PORT", "4100"}}},
      {"a NUL in key or value drops the line", "K\0X=v\nA=1\nB=x\0y"s, {{"A", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_env_file(c.text), c.expect);
  }
}

}  // namespace
}  // namespace glimmora::backend
