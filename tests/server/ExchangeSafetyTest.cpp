// The exchange folder is writable by every client of the station's group, so what stands in it
// may have been planted: links at the temporary or request paths are never followed, a temporary
// that cannot be created publishes nothing, and a request that cannot be deleted runs only once.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/server/ServerFixture.h"
#include "tests/support/PrivateMount.h"
#include "tests/support/StationProcess.h"

namespace servertest {
namespace {

using servermod::ServerJson;
using testsupport::CountOccurrences;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool IsLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A link planted at a temporary path: its target keeps its content, and what is published is the
// station's own regular file, never the link.
struct LinkCase {
  const char* name;
  bool automeasure;  // the automeasure temporary, else the response temporary
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkAtTemporary : public ServerFixture, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkAtTemporary, IsNeverWrittenThroughNorPublished) {
  const bool automeasure = GetParam().automeasure;
  const std::string victim = dir.file("precious.dat");
  WriteFile(victim, "precious content\n");
  const std::string& temp = automeasure ? server.AutomeasureTempPath() : server.ResponseTempPath();
  const std::string& target = automeasure ? server.AutomeasurePath() : server.ResponsePath();
  ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
  params.Automeasure = automeasure;
  if (!automeasure) WriteRequest("{\"COMMAND\":\"PING\"}");

  EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::Slept);

  EXPECT_EQ(ReadFile(victim), "precious content\n") << "the link's target was written";
  ASSERT_TRUE(IsRegularFile(target)) << "the planted link was published";
  EXPECT_EQ(ReadFile(target).front(), '{');
  EXPECT_FALSE(FileExists(temp));
  EXPECT_EQ(err.str(),
            "ServerJson: removed a symbolic link at " + temp + " without following it\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkAtTemporary,
                         ::testing::Values(LinkCase{"Response", false},
                                           LinkCase{"Automeasure", true}),
                         [](const ::testing::TestParamInfo<LinkCase>& i) { return i.param.name; });

// A link at the request path is not read (its target's content never reaches the console), it is
// removed, and the refusal is said in one line.
TEST_F(ServerFixture, LinkAtTheRequestPathIsNotRead) {
  const std::string secret = dir.file("secret.txt");
  WriteFile(secret, "secret-password-42");
  ASSERT_EQ(symlink(secret.c_str(), server.RequestPath().c_str()), 0);
  EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::RequestFailed);
  EXPECT_EQ(out.str(), "ServerJson: " + server.RequestPath() +
                           " file exists.\nError occurred: request file " + server.RequestPath() +
                           " is a symbolic link; it was not read\n");
  EXPECT_FALSE(IsLink(server.RequestPath()));
  EXPECT_EQ(ReadFile(secret), "secret-password-42");
  EXPECT_FALSE(FileExists(server.ResponsePath()));

  // Also a link to a well-formed request is refused: the client must write the file itself.
  const std::string ping = dir.file("ping.json");
  WriteFile(ping, "{\"COMMAND\":\"PING\"}");
  ASSERT_EQ(symlink(ping.c_str(), server.RequestPath().c_str()), 0);
  EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::RequestFailed);
  EXPECT_FALSE(FileExists(server.ResponsePath()));
  EXPECT_TRUE(FileExists(ping));
}

// A temporary that cannot be created publishes nothing (a folder standing at the temporary path
// would otherwise be renamed onto the response path), the reason is on the error stream, and the
// server carries on: once the obstacle is gone, requests are answered again.
TEST_F(ServerFixture, TemporaryThatCannotBeCreatedPublishesNothing) {
  ASSERT_EQ(mkdir(server.ResponseTempPath().c_str(), 0700), 0);
  WriteRequest("{\"COMMAND\":\"PING\"}");
  EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::Slept);
  EXPECT_FALSE(FileExists(server.ResponsePath()))
      << "the folder was renamed onto the response path";
  EXPECT_EQ(err.str(), "Error writing " + server.ResponseTempPath() + ": Is a directory\n");
  EXPECT_FALSE(FileExists(server.RequestPath()));

  ASSERT_EQ(rmdir(server.ResponseTempPath().c_str()), 0);
  WriteRequest("{\"COMMAND\":\"PING\"}");
  EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::Slept);
  EXPECT_TRUE(IsRegularFile(server.ResponsePath()));
}

// The temporary's folder is missing: the same, and the server keeps serving (it used to end for
// good with "Error renaming").
TEST_F(ServerFixture, TemporaryInAMissingFolderKeepsTheServerServing) {
  params.ResponseTempJsonFilePath = dir.file("later/response.json.tmp");
  RebuildServer();
  WriteRequest("{\"COMMAND\":\"PING\"}");
  EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::Slept);
  EXPECT_EQ(err.str(),
            "Error writing " + server.ResponseTempPath() + ": No such file or directory\n");
  EXPECT_FALSE(FileExists(server.ResponsePath()));

  ASSERT_EQ(mkdir(dir.file("later").c_str(), 0700), 0);
  WriteRequest("{\"COMMAND\":\"PING\"}");
  EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::Slept);
  EXPECT_TRUE(IsRegularFile(server.ResponsePath()));
}

// The automeasure result cannot be written: said once, not ten times a second, and said again
// only after a publication has worked in between.
TEST_F(ServerFixture, AutomeasureThatCannotBeWrittenIsReportedOnce) {
  params.Automeasure = true;
  params.AutomesureTempJsonFilePath = dir.file("later/automeasure.json.tmp");
  RebuildServer();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::Slept);
  EXPECT_EQ(err.str(),
            "Error writing " + server.AutomeasureTempPath() + ": No such file or directory\n");
  EXPECT_FALSE(FileExists(server.AutomeasurePath()));

  ASSERT_EQ(mkdir(dir.file("later").c_str(), 0700), 0);
  server.PollCycle();
  EXPECT_TRUE(IsRegularFile(server.AutomeasurePath()));
  EXPECT_FALSE(FileExists(server.AutomeasureTempPath()));
  std::remove(server.AutomeasurePath().c_str());
  ASSERT_EQ(rmdir(dir.file("later").c_str()), 0);
  server.PollCycle();
  EXPECT_EQ(CountOccurrences(err.str(), "Error writing"), 2u) << err.str();
}

// The request path on a read-only file system of the test's own, holding the given request: what
// the station executes there it cannot delete.
class UndeletableRequest : public ServerFixture {
 protected:
  void Place(const std::string& request) {
    const std::string folder = dir.file("readonly");
    const std::string why = mounts_.MountTmpfs(folder, "1m");
    if (!why.empty()) GTEST_SKIP() << "no file system of our own here: " << why;
    params.RequestJsonFilePath = folder + "/request.json";
    RebuildServer();
    WriteFile(server.RequestPath(), request);
    ASSERT_EQ(mounts_.RemountReadOnly(folder), "");
  }

 private:
  testsupport::PrivateMounts mounts_;
};

// A request that was executed but cannot be deleted (here: on a read-only file system) is
// reported once and not executed again while it stays the same file; a CALIBRATE would otherwise
// re-zero the scale ten times a second.
TEST_F(UndeletableRequest, RunsOnce) {
  Place("{\"COMMAND\":\"CALIBRATE\"}");
  if (IsSkipped() || HasFatalFailure()) return;

  for (int i = 0; i < 4; ++i) EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::Slept);
  EXPECT_EQ(CountOccurrences(out.str(), "Command is CALIBRATE."), 1u) << out.str();
  EXPECT_EQ(CountOccurrences(out.str(), "file exists."), 1u) << out.str();
  EXPECT_NE(err.str().find("Error removing " + server.RequestPath() +
                           ": Read-only file system; it will not be executed again\n"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(CountOccurrences(err.str(), "Error removing"), 1u) << err.str();
  EXPECT_TRUE(IsRegularFile(server.ResponsePath())) << "the one execution was answered";
}

// The same for a request that could not be used: read and refused once, then left alone.
TEST_F(UndeletableRequest, UnusableOneIsRefusedOnce) {
  Place("{");
  if (IsSkipped() || HasFatalFailure()) return;

  EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::RequestFailed);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.PollCycle(), ServerJson::CycleEnd::Slept);
  EXPECT_EQ(CountOccurrences(out.str(), "Error occurred: "), 1u) << out.str();
  EXPECT_EQ(CountOccurrences(err.str(), "Error removing"), 1u) << err.str();
}

// X and Y are taken from one reading of the result: a module answering late while the response
// is built can never make "X" the larger side.
TEST_F(ServerFixture, ResponseTakesOneCopyOfTheSides) {
  std::atomic<bool> done{false};
  std::thread lateModule([&] {
    bool flip = false;
    while (!done.load(std::memory_order_relaxed)) {
      m.x = flip ? 100.0f : 400.0f;
      m.y = flip ? 400.0f : 100.0f;
      flip = !flip;
    }
  });
  visionAnswers = false;  // the late module alone writes the sides
  duringPause = [this] { core::Handshake(m.is_measured).Answer(); };
  int wrong = 0;
  for (int i = 0; i < 20000 && wrong == 0; ++i) {
    nlohmann::json doc = nlohmann::json::object();
    server.Dispatch({{"COMMAND", "MEASURE"}}, doc);
    if (doc["X"].get<double>() > doc["Y"].get<double>()) ++wrong;
  }
  done = true;
  lateModule.join();
  EXPECT_EQ(wrong, 0) << "X came out larger than Y";
}

}  // namespace
}  // namespace servertest
