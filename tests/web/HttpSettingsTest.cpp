// The table "http" of the configuration file: what starts the page, what is refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/HttpSettings.h"

namespace {

// One row of the table: the TOML placed before a fixed [jsonfiler] table, whether reading
// succeeds, the settings expected after it and the exact console line.
struct SettingsCase {
  const char* name;
  std::string table;  // put before the rest of the configuration
  bool accepted;
  bool enabled;
  std::string host;
  int port;
  bool control;
  std::string line;  // the start-up line, empty when none
  // Defaulted, so rows that give no hosts expect an empty list, including those where the read
  // fails.
  std::vector<std::string> hosts = {};
};
// Lets gtest show a failing row by its name.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// Every refusal line ends with this, so each rejected row expects its message followed by it.
const std::string kRefusal = "; the station does not start\n";

const SettingsCase kCases[] = {
    {"NoTableNothingListens", "", true, false, "127.0.0.1", 8080, false, ""},
    {"EmptyTableLoopbackDefault", "[http]\n", true, true, "127.0.0.1", 8080, false, ""},
    {"ListenAddress", "[http]\nlisten = \"0.0.0.0:9090\"\n", true, true, "0.0.0.0", 9090, false,
     ""},
    {"HostName", "[http]\nlisten = \"localhost:80\"\n", true, true, "localhost", 80, false, ""},
    {"Ipv6InBrackets", "[http]\nlisten = \"[::1]:8081\"\n", true, true, "::1", 8081, false, ""},
    {"ControlOn", "[http]\ncontrol = true\n", true, true, "127.0.0.1", 8080, true, ""},
    {"ControlOff", "[http]\ncontrol = false\nlisten = \"127.0.0.1:1\"\n", true, true, "127.0.0.1",
     1, false, ""},
    {"PortZeroAnyFreePort", "[http]\nlisten = \"127.0.0.1:0\"\n", true, true, "127.0.0.1", 0, false,
     ""},
    {"PortTooLarge", "[http]\nlisten = \"127.0.0.1:65536\"\n", false, false, "127.0.0.1", 8080,
     false, "CORE: http.listen must be \"HOST:PORT\" with a port from 0 to 65535" + kRefusal},
    {"NoPort", "[http]\nlisten = \"127.0.0.1\"\n", false, false, "127.0.0.1", 8080, false,
     "CORE: http.listen must be \"HOST:PORT\" with a port from 0 to 65535" + kRefusal},
    {"EmptyHost", "[http]\nlisten = \":8080\"\n", false, false, "127.0.0.1", 8080, false,
     "CORE: http.listen must be \"HOST:PORT\" with a port from 0 to 65535" + kRefusal},
    {"PortWithSign", "[http]\nlisten = \"127.0.0.1:+80\"\n", false, false, "127.0.0.1", 8080, false,
     "CORE: http.listen must be \"HOST:PORT\" with a port from 0 to 65535" + kRefusal},
    {"HostWithSlash", "[http]\nlisten = \"a/b:80\"\n", false, false, "127.0.0.1", 8080, false,
     "CORE: http.listen must be \"HOST:PORT\" with a port from 0 to 65535" + kRefusal},
    {"BareIpv6", "[http]\nlisten = \"::1:80\"\n", false, false, "127.0.0.1", 8080, false,
     "CORE: http.listen must be \"HOST:PORT\" with a port from 0 to 65535" + kRefusal},
    {"ListenNotAString", "[http]\nlisten = 8080\n", false, false, "127.0.0.1", 8080, false,
     "CORE: http.listen must be \"HOST:PORT\" with a port from 0 to 65535" + kRefusal},
    {"ControlAsString", "[http]\ncontrol = \"true\"\n", false, false, "127.0.0.1", 8080, false,
     "CORE: http.control must be true or false" + kRefusal},
    {"MisspeltKey", "[http]\ncontrl = true\n", false, false, "127.0.0.1", 8080, false,
     "CORE: unknown key in the table \"http\" (\"listen\", \"control\" or \"hosts\")" + kRefusal},
    {"Hosts",
     "[http]\nhosts = [\"Board.Example\", \"10.0.0.5\", \"::1\"]\n",
     true,
     true,
     "127.0.0.1",
     8080,
     false,
     "",
     {"board.example", "10.0.0.5", "::1"}},
    {"NoHosts", "[http]\nhosts = []\n", true, true, "127.0.0.1", 8080, false, ""},
    {"HostsNotAList", "[http]\nhosts = \"board.example\"\n", false, false, "127.0.0.1", 8080, false,
     "CORE: http.hosts must be a list of host names or addresses" + kRefusal},
    {"HostsWithSlash", "[http]\nhosts = [\"board.example/x\"]\n", false, false, "127.0.0.1", 8080,
     false, "CORE: http.hosts must be a list of host names or addresses" + kRefusal},
    {"EmptyHostName", "[http]\nhosts = [\"\"]\n", false, false, "127.0.0.1", 8080, false,
     "CORE: http.hosts must be a list of host names or addresses" + kRefusal},
    {"HostNotAString", "[http]\nhosts = [1]\n", false, false, "127.0.0.1", 8080, false,
     "CORE: http.hosts must be a list of host names or addresses" + kRefusal},
    {"NotATable", "http = \"127.0.0.1:8080\"\n", false, false, "127.0.0.1", 8080, false,
     "CORE: \"http\" is not a table" + kRefusal},
    // The configuration's own reading reports an unreadable file; this one only adds nothing.
    {"UnreadableFileLeftToTheConfiguration", "[http\n", true, false, "127.0.0.1", 8080, false, ""},
};

class HttpTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(HttpTable, ReadsOrRefusesWithOneLine) {
  const SettingsCase& c = GetParam();
  core::HttpSettings settings;
  settings.port = 1;  // whatever was there before is replaced
  std::ostringstream out;
  // Every row is read with a [jsonfiler] table after it, so the http table is checked inside a
  // fuller file. The added newline keeps that header on its own line.
  const bool ok =
      core::ReadHttpSettingsText(c.table + "\n[jsonfiler]\nA = \"b\"\n", &settings, out);
  EXPECT_EQ(ok, c.accepted);
  // Accepted rows print nothing and refused rows print exactly one line. The unreadable row prints
  // nothing, since reporting that is left to the configuration's own reading.
  EXPECT_EQ(out.str(), c.line);
  EXPECT_EQ(settings.enabled, c.enabled);
  EXPECT_EQ(settings.host, c.host);
  // Port 0 is kept as given, not refused; 65536 is past the accepted range and is refused.
  EXPECT_EQ(settings.port, c.port);
  // Control stays false unless the table sets it to the boolean true; a quoted "true" is refused
  // rather than read as true.
  EXPECT_EQ(settings.control, c.control);
  EXPECT_EQ(settings.hosts, c.hosts);
}

// Test names come from the rows' names, which are valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, HttpTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpTable, MissingFileGivesTheDefaults) {
  core::HttpSettings settings;
  settings.enabled = true;
  std::ostringstream out;
  // A file that cannot be opened is not an error here: reading succeeds, prints nothing, and the
  // enabled flag set above is reset to its default, off.
  EXPECT_TRUE(core::ReadHttpSettings("/nonexistent/appconfig.toml", &settings, out));
  EXPECT_FALSE(settings.enabled);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
