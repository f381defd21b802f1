/*
 * Tests how configuration text is read into CoreParams and Configuration. ReadConfigurationText
 * must copy nine string paths from the jsonfiler table and, when any of them is missing or is not
 * a string, print one fixed failure line and return false. It also reads the region offset from
 * two string keys and takes the measuring method from an optional measurement table. The two
 * helpers IsTomlText (allowed characters and UTF-8) and TomlNestingDepth (bracket depth outside
 * strings and comments) are tested on their own. The fixture gives each test its own params and
 * configuration, with the offset first set to (0, 40) so that a rejected offset can be seen as
 * unchanged.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/ConfigFile.h"
#include "core/Configuration.h"
#include "core/CoreParams.h"

namespace {

// The smallest file that reads successfully: every case either builds on it or takes a line out of
// it, with each key spelled as the reader expects it.
const char* kPaths =
    "[jsonfiler]\n"
    "RequestJsonFilePath = \"rq\"\n"
    "ResponseJsonFilePath = \"rs\"\n"
    "RequestTempJsonFilePath = \"rqt\"\n"
    "ResponseTempJsonFilePath = \"rst\"\n"
    "AutomesureTempJsonFilePath = \"amt\"\n"
    "AutomesureJsonFilePath = \"am\"\n"
    "MockPngFile = \"m1\"\n"
    "MockPngFile2 = \"m2\"\n"
    "PhotoPath = \"ph\"\n";

class ConfigurationReading : public ::testing::Test {
 protected:
  // Starts each test at offset (0, 40), so a case that rejects the offset can show the pair
  // unchanged.
  void SetUp() override { ASSERT_TRUE(configuration.SetRegionOffset({0, 40})); }
  // Returns everything the reading printed; when ok is given, it also receives the reading's
  // return value.
  std::string Read(const std::string& text, bool* ok = nullptr) {
    std::ostringstream out;
    const bool result = core::ReadConfigurationText(text, &params, &configuration, out);
    if (ok) *ok = result;
    return out.str();
  }

  // Records of the test's own, as the station's root hands them to the reading.
  CoreParams params;
  Configuration configuration;
};

TEST_F(ConfigurationReading, CopiesEveryPath) {
  bool ok = false;
  Read(kPaths, &ok);
  ASSERT_TRUE(ok);
  CoreParams* p = &params;
  EXPECT_EQ(p->RequestJsonFilePath, "rq");
  EXPECT_EQ(p->ResponseJsonFilePath, "rs");
  EXPECT_EQ(p->RequestTempJsonFilePath, "rqt");
  EXPECT_EQ(p->ResponseTempJsonFilePath, "rst");
  EXPECT_EQ(p->AutomesureTempJsonFilePath, "amt");
  EXPECT_EQ(p->AutomesureJsonFilePath, "am");
  EXPECT_EQ(p->MockPngFile, "m1");
  EXPECT_EQ(p->MockPngFile2, "m2");
  EXPECT_EQ(p->PhotoPath, "ph");
}

// One text that the reading must refuse.
struct BrokenFile {
  const char* name;
  std::string text;
};
void PrintTo(const BrokenFile& c, std::ostream* os) { *os << c.name; }

class BrokenConfiguration : public ConfigurationReading,
                            public ::testing::WithParamInterface<BrokenFile> {};

// Whatever the breakage, the output is exactly this one line, with no region offset line or other
// message before it.
TEST_P(BrokenConfiguration, PrintsExactlyTheFailureLine) {
  bool ok = true;
  EXPECT_EQ(Read(GetParam().text, &ok), "CORE: Failed to parse toml file!\n");
  EXPECT_FALSE(ok);
}

// Removes a key's whole line, from the key through its newline. For example, Without("PhotoPath")
// drops the last line of kPaths. The " =" suffix stops "MockPngFile" from matching the
// MockPngFile2 line. The key must be present, because erase throws std::out_of_range when find
// returns npos.
std::string Without(const std::string& key) {
  std::string text = kPaths;
  const size_t at = text.find(key + " =");
  text.erase(at, text.find('\n', at) - at + 1);
  return text;
}

// The cases cover a file that is empty or not TOML, a table that is missing or renamed, a key
// missing at either end, a key that is a number or a table, two inputs found by fuzzing, and
// invalid UTF-8 in a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenConfiguration,
    ::testing::Values(
        BrokenFile{"Empty", ""}, BrokenFile{"NotToml", "this is { not toml"},
        BrokenFile{"TableMissing", "[other]\nRequestJsonFilePath = \"x\"\n"},
        BrokenFile{"OtherTableName",
                   std::string(kPaths).replace(0, std::string("[jsonfiler]").size(), "[files]")},
        BrokenFile{"KeyMissingFirst", Without("RequestJsonFilePath")},
        BrokenFile{"KeyMissingLast", Without("PhotoPath")},
        BrokenFile{"KeyNotString", Without("MockPngFile2") + "MockPngFile2 = 5\n"},
        BrokenFile{"KeyIsTable", Without("PhotoPath") + "[jsonfiler.PhotoPath]\na = 1\n"},
        // Found by fuzzing: the TOML reader used to read past its buffer on this one.
        BrokenFile{"UnterminatedLiteralKeyWithInvalidBytes",
                   std::string(" '\xff\xff\xff\xff\xff\xff\xff\xff'\0o", 13)},
        // Found by fuzzing: deep nesting overflowed the TOML reader's stack.
        BrokenFile{"DeeplyNestedArrays", std::string(kPaths) + "x = " + std::string(100000, '[')},
        BrokenFile{"InvalidUtf8InValue", Without("PhotoPath") + "PhotoPath = \"\xc3\x28\"\n"}),
    [](const ::testing::TestParamInfo<BrokenFile>& i) { return i.param.name; });

// The offset lines to append after kPaths, the expected output, and the pair expected in the
// configuration afterwards.
struct OffsetCase {
  const char* name;
  std::string lines;
  std::string printed;
  std::pair<int, int> applied;
};
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class RegionOffset : public ConfigurationReading,
                     public ::testing::WithParamInterface<OffsetCase> {};

// Each value is read as a float prefix and then cut to an int: "12.9" gives 12, "-3.7" gives -3,
// "15px" gives 15, " 2" gives 2 and "1e3" gives 1000. A value that reads but is beyond ±10000, not
// finite, or too big for an int is printed as found and not applied, leaving (0, 40). A float
// overflow such as "1e39", an unquoted integer, no leading number or a missing key gives the
// not-found line instead.
TEST_P(RegionOffset, ReadsLikeStof) {
  bool ok = false;
  EXPECT_EQ(Read(kPaths + GetParam().lines, &ok), GetParam().printed);
  EXPECT_TRUE(ok);
  EXPECT_EQ(configuration.GetRegionOffset(), GetParam().applied);
}

// Printed when either offset key is missing or cannot be read as a number.
const std::string kNotFound = "CORE: Region Offset not found in toml file, use default!\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionOffset,
    ::testing::Values(
        OffsetCase{"Fractions",
                   "RegionOffsetX = \"12.9\"\nRegionOffsetY = \"-3.7\"\n",
                   "CORE: 22Region Offset found X=12.9 Y=-3.7\n",
                   {12, -3}},
        OffsetCase{"TrailingText",
                   "RegionOffsetX = \"15px\"\nRegionOffsetY = \" 2\"\n",
                   "CORE: 22Region Offset found X=15 Y=2\n",
                   {15, 2}},
        OffsetCase{"Exponent",
                   "RegionOffsetX = \"1e3\"\nRegionOffsetY = \"0\"\n",
                   "CORE: 22Region Offset found X=1000 Y=0\n",
                   {1000, 0}},
        OffsetCase{"OutOfRange",
                   "RegionOffsetX = \"20000\"\nRegionOffsetY = \"0\"\n",
                   "CORE: 22Region Offset found X=20000 Y=0\n",
                   {0, 40}},
        OffsetCase{"NotFinite",
                   "RegionOffsetX = \"nan\"\nRegionOffsetY = \"inf\"\n",
                   "CORE: 22Region Offset found X=nan Y=inf\n",
                   {0, 40}},
        OffsetCase{"TooLargeForInt",
                   "RegionOffsetX = \"1e30\"\nRegionOffsetY = \"1\"\n",
                   "CORE: 22Region Offset found X=1e+30 Y=1\n",
                   {0, 40}},
        OffsetCase{"OutOfFloatRange",
                   "RegionOffsetX = \"1e39\"\nRegionOffsetY = \"1\"\n",
                   kNotFound,
                   {0, 40}},
        OffsetCase{
            "IntegerNotString", "RegionOffsetX = 12\nRegionOffsetY = \"3\"\n", kNotFound, {0, 40}},
        OffsetCase{
            "NoNumber", "RegionOffsetX = \"px15\"\nRegionOffsetY = \"3\"\n", kNotFound, {0, 40}},
        OffsetCase{"OnlyX", "RegionOffsetX = \"5\"\n", kNotFound, {0, 40}},
        OffsetCase{"Absent", "", kNotFound, {0, 40}}),
    [](const ::testing::TestParamInfo<OffsetCase>& i) { return i.param.name; });

// The method field is the measuring method expected once the reading is done.
struct MethodCase {
  const char* name;
  std::string top;      // before the "jsonfiler" table
  std::string tables;   // appended after the "jsonfiler" table
  std::string printed;  // what follows the region offset line
  MeasuringMethod method;
};
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class MeasuringMethodReading : public ConfigurationReading,
                               public ::testing::WithParamInterface<MethodCase> {};

// The table is optional and can never stop the start: whatever it holds, the paths are read and
// the station starts, with "contour" unless "footprint" is asked for by name.
TEST_P(MeasuringMethodReading, ChoosesTheMethodOrKeepsContour) {
  CoreParams* p = &params;
  // The opposite of what is expected, so that the reading has to set it.
  p->MeasureMethod = GetParam().method == MeasuringMethod::Contour ? MeasuringMethod::Footprint
                                                                   : MeasuringMethod::Contour;
  bool ok = false;
  // The top text comes before the jsonfiler header, because in TOML every key after a header
  // belongs to that table; placed there, measurement = "footprint" is a root key. The offset lines
  // that follow land inside jsonfiler, as in the offset cases.
  const std::string text = GetParam().top + kPaths +
                           "RegionOffsetX = \"0\"\nRegionOffsetY = \"40\"\n" + GetParam().tables;
  // The region offset line always comes first. Choosing contour prints nothing after it.
  EXPECT_EQ(Read(text, &ok), "CORE: 22Region Offset found X=0 Y=40\n" + GetParam().printed);
  EXPECT_TRUE(ok);
  EXPECT_EQ(p->MeasureMethod, GetParam().method);
  EXPECT_EQ(p->PhotoPath, "ph");
  // Leaves the method at Contour for whatever runs next on these params.
  p->MeasureMethod = MeasuringMethod::Contour;
}

// The suffix shared by every message for a method that is not used.
const std::string kStaysContour = "measuring method stays \"contour\"\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MeasuringMethodReading,
    ::testing::Values(
        MethodCase{"TableAbsent", "", "", "", MeasuringMethod::Contour},
        MethodCase{"Contour", "", "[measurement]\nmethod = \"contour\"\n", "",
                   MeasuringMethod::Contour},
        MethodCase{"Footprint", "", "[measurement]\nmethod = \"footprint\"\n",
                   "CORE: Measuring method footprint\n", MeasuringMethod::Footprint},
        MethodCase{"FootprintAmongOtherTables", "",
                   "[other]\na = 1\n[measurement]\n# comment\nmethod = 'footprint' # literal\n",
                   "CORE: Measuring method footprint\n", MeasuringMethod::Footprint},
        MethodCase{"TableWithoutMethod", "", "[measurement]\nother = 1\n", "",
                   MeasuringMethod::Contour},
        MethodCase{"UnknownValue", "", "[measurement]\nmethod = \"Footprint\"\n",
                   "CORE: Unknown measuring method \"Footprint\" in measurement.method "
                   "(\"contour\" or \"footprint\"), " +
                       kStaysContour,
                   MeasuringMethod::Contour},
        MethodCase{
            "UnknownValueWithControlCharacters", "",
            "[measurement]\nmethod = \"foot\\nprint\\u001b\"\n",
            "CORE: Unknown measuring method \"foot\\u000Aprint\\u001B\" in measurement.method "
            "(\"contour\" or \"footprint\"), " +
                kStaysContour,
            MeasuringMethod::Contour},
        MethodCase{"EmptyValue", "", "[measurement]\nmethod = \"\"\n",
                   "CORE: Unknown measuring method \"\" in measurement.method "
                   "(\"contour\" or \"footprint\"), " +
                       kStaysContour,
                   MeasuringMethod::Contour},
        MethodCase{"NotAString", "", "[measurement]\nmethod = 2\n",
                   "CORE: measurement.method is not a string, " + kStaysContour,
                   MeasuringMethod::Contour},
        MethodCase{"ArrayOfNames", "", "[measurement]\nmethod = [\"footprint\"]\n",
                   "CORE: measurement.method is not a string, " + kStaysContour,
                   MeasuringMethod::Contour},
        MethodCase{"NotATable", "measurement = \"footprint\"\n", "",
                   "CORE: \"measurement\" is not a table, " + kStaysContour,
                   MeasuringMethod::Contour}),
    [](const ::testing::TestParamInfo<MethodCase>& i) { return i.param.name; });

// Asking for footprint does not save a file whose paths are broken: the whole reading fails with
// the single failure line and no method line.
TEST_F(ConfigurationReading, BrokenPathsFailWhateverTheMethod) {
  params.MeasureMethod = MeasuringMethod::Contour;
  bool ok = true;
  EXPECT_EQ(Read(Without("PhotoPath") + "[measurement]\nmethod = \"footprint\"\n", &ok),
            "CORE: Failed to parse toml file!\n");
  EXPECT_FALSE(ok);
}

// A text and whether IsTomlText should accept it.
struct TextCase {
  const char* name;
  std::string text;
  bool accepted;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TomlText : public ::testing::TestWithParam<TextCase> {};

// Tab, CR and LF pass, as does UTF-8 of two and four bytes. NUL, escape and delete are refused, as
// are, per the case names, a lone continuation byte, an overlong form, a surrogate, a code point
// above Unicode, and a sequence cut short.
TEST_P(TomlText, AcceptsOnlyWhatTomlAllows) {
  EXPECT_EQ(core::IsTomlText(GetParam().text), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TomlText,
    ::testing::Values(TextCase{"Plain", "a = \"b\"\r\n\tc = 1\n", true},
                      TextCase{"TwoByteUtf8", "a = \"\xc3\xa9\"", true},
                      TextCase{"FourByteUtf8", "a = \"\xf0\x9f\x93\xa6\"", true},
                      TextCase{"Nul", std::string("a\0b", 3), false},
                      TextCase{"Escape", "a\x1b", false}, TextCase{"Delete", "a\x7f", false},
                      TextCase{"LoneContinuation", "\x80", false},
                      TextCase{"Overlong", "\xc0\xaf", false},
                      TextCase{"Surrogate", "\xed\xa0\x80", false},
                      TextCase{"AboveUnicode", "\xf4\x90\x80\x80", false},
                      TextCase{"Truncated", "\xe2\x82", false}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return i.param.name; });

// A text and the nesting depth TomlNestingDepth should report for it.
struct DepthCase {
  const char* name;
  std::string text;
  size_t depth;
};
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class TomlNesting : public ::testing::TestWithParam<DepthCase> {};

// Counts the deepest run of open brackets and braces. For "x = [ { a = [1] } ]" the count goes [
// to 1, { to 2, [ to 3, giving 3; "[[b]]" alone gives 2. Brackets inside basic, literal and
// multi-line strings, after an escaped quote, or in comments count for nothing. With leading
// unmatched closers, "]]]x = [1]" still reports 1.
TEST_P(TomlNesting, CountsOnlyStructure) {
  EXPECT_EQ(core::TomlNestingDepth(GetParam().text), GetParam().depth);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TomlNesting,
    ::testing::Values(DepthCase{"Tables", "[a]\n[[b]]\nc = 1\n", 2},
                      DepthCase{"InlineInArray", "x = [ { a = [1] } ]", 3},
                      DepthCase{"BracketsInStrings", "x = \"[[[[\"\ny = '{{{'\n", 0},
                      DepthCase{"EscapedQuote", "x = \"\\\"[[\"\n", 0},
                      DepthCase{"MultiLineStrings", "x = \"\"\"\n[[\n\"\"\"\ny = '''\n{{\n'''", 0},
                      DepthCase{"Comment", "# [[[[\nx = [1]", 1},
                      DepthCase{"UnbalancedClose", "]]]x = [1]", 1}),
    [](const ::testing::TestParamInfo<DepthCase>& i) { return i.param.name; });

}  // namespace
