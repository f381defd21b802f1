// The [mqtt] table: every usable form of it, and every wrong value refused in one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "core/MqttSettings.h"
#include "tests/support/TempDir.h"

namespace {

// Returns everything the parser printed and stores its return value in ok; an empty string means
// it printed nothing.
std::string Read(const std::string& text, core::MqttSettings* settings, bool* ok) {
  std::ostringstream out;
  *ok = core::ReadMqttSettingsText(text, settings, out);
  return out.str();
}

// The buffer is zeroed and gethostname may fill one byte less, so the name always ends in a zero
// byte even when cut short.
std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// No [mqtt] table, another table only, and text that is not TOML at all are each accepted silently
// with MQTT off: nothing printed, ok true, enabled false.
TEST(MqttSettings, WithoutTheTableNothingConnects) {
  for (const char* text : {"", "[jsonfiler]\nPhotoPath = \"p\"\n", "not toml at all ["}) {
    core::MqttSettings settings;
    bool ok = false;
    EXPECT_EQ(Read(text, &settings, &ok), "") << text;
    EXPECT_TRUE(ok) << text;
    EXPECT_FALSE(settings.enabled) << text;
  }
}

// With only broker given, these assertions pin every default the parser fills in. The station id
// defaults to this machine's host name.
TEST(MqttSettings, DefaultsBesideTheBroker) {
  core::MqttSettings settings;
  bool ok = false;
  EXPECT_EQ(Read("[mqtt]\nbroker = \"10.0.0.5\"\n", &settings, &ok), "");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.host, "10.0.0.5");
  EXPECT_EQ(settings.port, 1883);
  EXPECT_FALSE(settings.tls);
  EXPECT_EQ(settings.topicPrefix, "dimcore");
  EXPECT_EQ(settings.stationId, HostName());
  EXPECT_EQ(settings.qos, 1);
  EXPECT_EQ(settings.queueLimit, 1000u);
  EXPECT_EQ(settings.user, "");
  EXPECT_EQ(settings.password, "");
}

// One row per way of writing a broker: the input, the host and port it must yield, whether TLS is
// on, and the text BrokerText() must give back.
struct BrokerCase {
  const char* broker;
  const char* host;
  int port;
  bool tls;
  const char* shown;
};

TEST(MqttSettings, BrokerForms) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.file("ca.pem"), "ca");
  const BrokerCase cases[] = {
      {"broker.local", "broker.local", 1883, false, "broker.local:1883"},
      {"broker.local:1884", "broker.local", 1884, false, "broker.local:1884"},
      {"127.0.0.1:65535", "127.0.0.1", 65535, false, "127.0.0.1:65535"},
      {"mqtt://broker.local", "broker.local", 1883, false, "broker.local:1883"},
      {"tcp://broker.local:2000/", "broker.local", 2000, false, "broker.local:2000"},
      {"mqtts://broker.local", "broker.local", 8883, true, "broker.local:8883"},
      {"ssl://broker.local:9000", "broker.local", 9000, true, "broker.local:9000"},
      {"[::1]:1885", "::1", 1885, false, "[::1]:1885"},
      {"[fe80::1]", "fe80::1", 1883, false, "[fe80::1]:1883"},
      {"fe80::1", "fe80::1", 1883, false, "[fe80::1]:1883"},
  };
  for (const BrokerCase& c : cases) {
    core::MqttSettings settings;
    bool ok = false;
    // TLS refuses to start without ca_file (see "tls without ca" below), so only the TLS rows get
    // the CA file written above.
    const std::string tls = c.tls ? "ca_file = \"" + dir.file("ca.pem") + "\"\n" : "";
    EXPECT_EQ(Read(std::string("[mqtt]\nbroker = \"") + c.broker + "\"\n" + tls, &settings, &ok),
              "")
        << c.broker;
    // ASSERT inside the loop ends the whole test at the first row that is refused, since its
    // settings would be meaningless to check.
    ASSERT_TRUE(ok) << c.broker;
    EXPECT_EQ(settings.host, c.host) << c.broker;
    EXPECT_EQ(settings.port, c.port) << c.broker;
    EXPECT_EQ(settings.tls, c.tls) << c.broker;
    EXPECT_EQ(settings.BrokerText(), c.shown) << c.broker;
  }
}

// The password file ends in CRLF and has a second line: only "s3cret" must be taken. Giving
// ca_file alone turns tls on, even though broker "b:1" has no scheme.
TEST(MqttSettings, EveryKeyTaken) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.file("password"), "s3cret\r\nignored second line\n");
  for (const char* name : {"ca.pem", "cert.pem", "key.pem"}) {
    testsupport::WriteFile(dir.file(name), "x");
  }
  core::MqttSettings settings;
  bool ok = false;
  EXPECT_EQ(Read("[mqtt]\nbroker = \"b:1\"\ntopic_prefix = \"site/hall-2\"\n"
                 "station_id = \"dock-7\"\nqos = 2\nqueue_limit = 5\nuser = \"station\"\n"
                 "password_file = \"" +
                     dir.file("password") + "\"\nca_file = \"" + dir.file("ca.pem") +
                     "\"\ncert_file = \"" + dir.file("cert.pem") + "\"\nkey_file = \"" +
                     dir.file("key.pem") + "\"\n",
                 &settings, &ok),
            "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(settings.topicPrefix, "site/hall-2");
  EXPECT_EQ(settings.stationId, "dock-7");
  EXPECT_EQ(settings.qos, 2);
  EXPECT_EQ(settings.queueLimit, 5u);
  EXPECT_EQ(settings.user, "station");
  EXPECT_EQ(settings.password, "s3cret");
  EXPECT_TRUE(settings.tls);
  EXPECT_EQ(settings.certFile, dir.file("cert.pem"));
  EXPECT_EQ(settings.keyFile, dir.file("key.pem"));
}

// name labels a failure in the output; table is the TOML input; line is the complete expected
// output, one line with the shared ending.
struct WrongCase {
  const char* name;
  std::string table;
  std::string line;
};

// cert.pem exists so that the "cert without key" row fails on the missing partner, not on an
// unreadable file. The file "none" is never created, giving the ENOENT text in the missing-file
// rows.
TEST(MqttSettings, WrongValuesAreOneLineAndNoStart) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.file("cert.pem"), "x");
  // Every refusal ends with this same suffix, so each row's message is exactly one line.
  const std::string end = "; the station does not start\n";
  const WrongCase cases[] = {
      {"not a table", "mqtt = 3\n", "CORE: [mqtt] is not a table" + end},
      {"no broker", "[mqtt]\nqos = 1\n",
       "CORE: [mqtt] broker is missing: the table needs a broker to send to" + end},
      {"empty broker", "[mqtt]\nbroker = \"\"\n", "CORE: [mqtt] broker is empty" + end},
      {"broker a number", "[mqtt]\nbroker = 1883\n", "CORE: [mqtt] broker is not a string" + end},
      {"port too big", "[mqtt]\nbroker = \"h:65536\"\n",
       "CORE: [mqtt] broker \"h:65536\" has no valid port (1 to 65535)" + end},
      {"port zero", "[mqtt]\nbroker = \"h:0\"\n",
       "CORE: [mqtt] broker \"h:0\" has no valid port (1 to 65535)" + end},
      {"port empty", "[mqtt]\nbroker = \"h:\"\n",
       "CORE: [mqtt] broker \"h:\" has no valid port (1 to 65535)" + end},
      {"port words", "[mqtt]\nbroker = \"h:mqtt\"\n",
       "CORE: [mqtt] broker \"h:mqtt\" has no valid port (1 to 65535)" + end},
      {"no host", "[mqtt]\nbroker = \":1883\"\n",
       "CORE: [mqtt] broker \":1883\" names no host" + end},
      {"unknown scheme", "[mqtt]\nbroker = \"http://h\"\n",
       "CORE: [mqtt] broker \"http://h\" has an unknown scheme (mqtt:// or mqtts://)" + end},
      {"a path", "[mqtt]\nbroker = \"mqtt://h/x\"\n",
       "CORE: [mqtt] broker \"mqtt://h/x\" is not host, host:port or mqtt://host:port" + end},
      {"a blank", "[mqtt]\nbroker = \"h 1883\"\n",
       "CORE: [mqtt] broker \"h 1883\" is not host, host:port or mqtt://host:port" + end},
      {"unclosed bracket", "[mqtt]\nbroker = \"[::1\"\n",
       "CORE: [mqtt] broker \"[::1\" has an unclosed \"[\"" + end},
      {"wildcard in prefix", "[mqtt]\nbroker = \"h\"\ntopic_prefix = \"a/#\"\n",
       "CORE: [mqtt] topic_prefix \"a/#\" may not hold \"+\" or \"#\"" + end},
      {"prefix ends in slash", "[mqtt]\nbroker = \"h\"\ntopic_prefix = \"a/\"\n",
       "CORE: [mqtt] topic_prefix \"a/\" may not begin or end with \"/\"" + end},
      {"slash in station", "[mqtt]\nbroker = \"h\"\nstation_id = \"a/b\"\n",
       "CORE: [mqtt] station_id \"a/b\" may not hold \"/\", \"+\" or \"#\"" + end},
      {"plus in station", "[mqtt]\nbroker = \"h\"\nstation_id = \"a+\"\n",
       "CORE: [mqtt] station_id \"a+\" may not hold \"/\", \"+\" or \"#\"" + end},
      {"qos 3", "[mqtt]\nbroker = \"h\"\nqos = 3\n",
       "CORE: [mqtt] qos must be a whole number from 0 to 2" + end},
      {"qos text", "[mqtt]\nbroker = \"h\"\nqos = \"1\"\n",
       "CORE: [mqtt] qos must be a whole number from 0 to 2" + end},
      {"queue limit 0", "[mqtt]\nbroker = \"h\"\nqueue_limit = 0\n",
       "CORE: [mqtt] queue_limit must be a whole number from 1 to 1000000" + end},
      {"unknown key", "[mqtt]\nbroker = \"h\"\nbrokr = \"x\"\n",
       "CORE: [mqtt] \"brokr\" is not a key of the table (a typo?)" + end},
      {"password without user", "[mqtt]\nbroker = \"h\"\npassword_file = \"p\"\n",
       "CORE: [mqtt] password_file is given without a user" + end},
      {"password file missing",
       "[mqtt]\nbroker = \"h\"\nuser = \"u\"\npassword_file = \"" + dir.file("none") + "\"\n",
       "CORE: [mqtt] password_file \"" + dir.file("none") +
           "\" cannot be read: No such file or directory" + end},
      {"ca file missing", "[mqtt]\nbroker = \"h\"\nca_file = \"" + dir.file("none") + "\"\n",
       "CORE: [mqtt] ca_file \"" + dir.file("none") +
           "\" cannot be read: No such file or directory" + end},
      {"cert without key", "[mqtt]\nbroker = \"h\"\ncert_file = \"" + dir.file("cert.pem") + "\"\n",
       "CORE: [mqtt] cert_file needs its partner (cert_file and key_file go together)" + end},
      {"tls without ca", "[mqtt]\nbroker = \"mqtts://h\"\n",
       "CORE: [mqtt] ca_file is missing: TLS needs the certificate authority's file" + end},
  };
  for (const WrongCase& c : cases) {
    core::MqttSettings settings;
    // Starts true, so the EXPECT_FALSE below shows that the parser itself set it.
    bool ok = true;
    // The whole output is compared, so a second line or an extra warning fails the row just as a
    // wrong message does.
    EXPECT_EQ(Read(c.table, &settings, &ok), c.line) << c.name;
    EXPECT_FALSE(ok) << c.name;
    // A refused table must never leave MQTT half switched on.
    EXPECT_FALSE(settings.enabled) << c.name;
  }
}

}  // namespace
