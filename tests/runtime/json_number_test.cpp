/*
 * Tests json_to_int and its list and default forms. Numbers and booleans are read as the JSON
 * library reads an int, fractions cut toward zero. Values outside the int range throw
 * std::length_error with text naming the key, and other kinds keep the library's type_error.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model/json_number.h"

namespace
{
using json = nlohmann::json;

struct IntCase
{
  const char* text;
  int expected;
};

TEST(JsonNumber, ReadsWhatFitsAnIntAsTheLibraryDoes)
{
  // INT_MIN is written as -2147483647 - 1 because 2147483648 alone is not an int literal.
  const IntCase cases[] = {
    {"7", 7},
    {"-7", -7},
    {"2.9", 2},
    {"-2.9", -2},
    {"true", 1},
    {"false", 0},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"2147483647.9", 2147483647},
    {"-2147483648.9", -2147483647 - 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zyl::json_to_int(json::parse(c.text), "k"), c.expected) << c.text;
}

TEST(JsonNumber, RefusesNumbersOutsideTheIntRangeNamingTheKey)
{
  // The range is checked on the value itself, so 2147483648.0 is refused although its fraction is
  // zero.
  for (const char* text : {"2147483648", "-2147483649", "4294967298", "18446744073709551615", "1e+111", "-1e+111",
                           "2147483648.0"})
  {
    try
    {
      zyl::json_to_int(json::parse(text), "Layer array 0: channels");
      ADD_FAILURE() << text << " was accepted";
    }
    catch (const std::length_error& e)
    {
      // The text must begin with the key and an opening parenthesis and contain the closing
      // phrase.
      EXPECT_EQ(std::string(e.what()).rfind("Layer array 0: channels (", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(") does not fit an int"), std::string::npos) << e.what();
    }
  }
}

TEST(JsonNumber, OtherKindsKeepTheLibrarysTypeErrors)
{
  for (const char* text : {"null", "\"3\"", "[3]", "{}"})
  {
    try
    {
      zyl::json_to_int(json::parse(text), "k");
      ADD_FAILURE() << text << " was accepted";
    }
    catch (const json::type_error& e)
    {
      // 302 is the library's id for a value of the wrong type.
      EXPECT_EQ(e.id, 302) << text;
    }
  }
}

TEST(JsonNumber, ListsAndDefaults)
{
  EXPECT_EQ(zyl::json_to_int_vector(json::parse("[1, 2.5, true]"), "d"), (std::vector<int>{1, 2, 1}));
  EXPECT_THROW(zyl::json_to_int_vector(json::parse("[1, 1e20]"), "d"), std::length_error);
  // Null is not an array, so the list form raises the library's type_error.
  EXPECT_THROW(zyl::json_to_int_vector(json(), "d"), json::type_error); // "type must be array, but is null"

  const json object = json::parse(R"({"a": 3, "big": 1e10})");
  EXPECT_EQ(zyl::json_value_int(object, "a", 1, "a"), 3);
  // A missing key gives the default.
  EXPECT_EQ(zyl::json_value_int(object, "missing", 1, "missing"), 1);
  EXPECT_THROW(zyl::json_value_int(object, "big", 1, "big"), std::length_error);
  try
  {
    zyl::json_value_int(json::array(), "a", 1, "a");
    ADD_FAILURE() << "an array was accepted as an object";
  }
  catch (const json::type_error& e)
  {
    // 306 is the library's id for value() called on something that is not an object.
    EXPECT_EQ(e.id, 306);
  }
}

} // namespace
