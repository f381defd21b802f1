/*
 * Feeds each row's text, with a [jsonfiler] table appended, to core::ReadScaleSettingsText and
 * checks three results together: whether it is accepted, the capacity left in the settings, and
 * the exact console output. The rows cover a missing or empty [scales] table, values at and past
 * each bound, non-finite values, a quoted number, a misspelt key and a non-table. Every refused
 * row, and both rows without a capacity, expect capacity 0, so the 77 planted before the call is
 * never what remains.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/ScaleSettings.h"

namespace {

struct ScaleTable {
  const char* name;
  const char* text;  // the configuration file's text before its [jsonfiler] table
  bool accepted;
  float capacityKg;
  const char* line;  // what the console says ("" for nothing)
};
// gtest prints a failing row through this, so a failure names the row instead of dumping the
// struct's bytes.
void PrintTo(const ScaleTable& c, std::ostream* os) { *os << c.name; }

class ScaleTables : public ::testing::TestWithParam<ScaleTable> {};

TEST_P(ScaleTables, CapacityOrOneLine) {
  const ScaleTable& c = GetParam();
  // The row's text comes first so that its top-level keys, such as scales = 150 in "NotATable",
  // stay at the top level instead of landing inside [jsonfiler].
  const std::string text = std::string(c.text) + "\n[jsonfiler]\nPhotoPath = \"p.png\"\n";
  core::ScaleSettings settings;
  settings.capacityKg = 77;  // whatever was there before is not kept
  std::ostringstream out;
  EXPECT_EQ(core::ReadScaleSettingsText(text, &settings, out), c.accepted);
  EXPECT_FLOAT_EQ(settings.capacityKg, c.capacityKg);
  EXPECT_EQ(out.str(), c.line);
}

// One message serves every out-of-range, non-finite or quoted value, so those rows differ only in
// their input; "Largest" at exactly 100000 is accepted while 0 is refused, so the upper end is
// inclusive and the lower one is not.
const char kRangeLine[] =
    "CORE: scales.capacity_kg must be a number of kilograms greater than 0 and at most 100000; "
    "the station does not start\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, ScaleTables,
    ::testing::Values(
        ScaleTable{"NoTable", "", true, 0, ""}, ScaleTable{"EmptyTable", "[scales]\n", true, 0, ""},
        ScaleTable{"Kilograms", "[scales]\ncapacity_kg = 150.5\n", true, 150.5f, ""},
        ScaleTable{"WholeKilograms", "[scales]\ncapacity_kg = 60\n", true, 60, ""},
        ScaleTable{"Largest", "[scales]\ncapacity_kg = 100000\n", true, 100000, ""},
        ScaleTable{"Zero", "[scales]\ncapacity_kg = 0\n", false, 0, kRangeLine},
        ScaleTable{"Negative", "[scales]\ncapacity_kg = -5.0\n", false, 0, kRangeLine},
        ScaleTable{"TooLarge", "[scales]\ncapacity_kg = 1e9\n", false, 0, kRangeLine},
        ScaleTable{"NotANumber", "[scales]\ncapacity_kg = nan\n", false, 0, kRangeLine},
        ScaleTable{"Infinite", "[scales]\ncapacity_kg = inf\n", false, 0, kRangeLine},
        ScaleTable{"AString", "[scales]\ncapacity_kg = \"150\"\n", false, 0, kRangeLine},
        ScaleTable{"MisspeltKey", "[scales]\ncapacity = 150\n", false, 0,
                   "CORE: unknown key in the table \"scales\" (\"capacity_kg\"); the station does "
                   "not start\n"},
        ScaleTable{"NotATable", "scales = 150\n", false, 0,
                   "CORE: \"scales\" is not a table; the station does not start\n"},
        // Not TOML at all: the configuration's own reading says so, and stops the start.
        ScaleTable{"NotToml", "[scales\n", true, 0, ""}),
    [](const ::testing::TestParamInfo<ScaleTable>& i) { return i.param.name; });

}  // namespace
