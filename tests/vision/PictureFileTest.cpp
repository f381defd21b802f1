// Pictures written for clients: complete at every moment a client may read them, a failed write
// leaving the previous picture and no litter.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "vision/PictureFile.h"

namespace {

using visionmod::WritePicture;

cv::Mat Picture(int shade) {
  return cv::Mat(720, 1280, CV_8UC3, cv::Scalar(shade, 255 - shade, 7));
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WritePicture, WritesWhatImreadReadsBackAndReplacesTheOldOne) {
  testsupport::TempDir dir;
  const std::string path = dir.file("photo.png");
  ASSERT_TRUE(WritePicture(path, Picture(10)));
  ASSERT_TRUE(WritePicture(path, Picture(200)));
  const cv::Mat back = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_EQ(back.size(), cv::Size(1280, 720));
  EXPECT_EQ(cv::norm(back, Picture(200), cv::NORM_INF), 0);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"photo.png"}) << "nothing left beside it";
}

TEST(WritePicture, AReaderNeverSeesAHalfWrittenPicture) {
  testsupport::TempDir dir;
  const std::string path = dir.file("photo.png");
  ASSERT_TRUE(WritePicture(path, Picture(0)));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) WritePicture(path, Picture(i * 5));
    done = true;
  });
  int reads = 0;
  int incomplete = 0;
  while (!done || reads == 0) {
    ++reads;
    if (!testsupport::PngComplete(path)) ++incomplete;
  }
  writer.join();
  EXPECT_EQ(incomplete, 0) << "of " << reads << " reads";
}

TEST(WritePicture, APathThatCannotBeReplacedLeavesNoLitter) {
  testsupport::TempDir dir;
  const std::string path = dir.file("photo.png");
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // a folder where the picture should go
  EXPECT_FALSE(WritePicture(path, Picture(10)));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"photo.png"});
}

TEST(WritePicture, AMissingFolderIsAFailureNotACrash) {
  testsupport::TempDir dir;
  EXPECT_FALSE(WritePicture(dir.file("gone/photo.png"), Picture(10)));
  EXPECT_TRUE(Names(dir.path()).empty());
}

// A picture that cannot even be started says so, once, on standard error.
TEST(WritePicture, ATemporaryThatCannotBeCreatedIsReportedInOneLine) {
  testsupport::TempDir dir;
  const std::string path = dir.file("gone/photo.png");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WritePicture(path, Picture(10)));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Vision: ", 0), 0u) << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');
}

// Somebody who may write in the picture's folder (as anyone may in /tmp) plants symbolic links
// where a temporary file might be made. None is ever followed: what a link points to, existing or
// not, stays as it was, and nothing is left beside the picture but the links themselves.
struct PlantedLink {
  const char* name;  // of the link, in the picture's folder
  bool dangling;     // pointing at a file that does not exist (yet)
};
void PrintTo(const PlantedLink& c, std::ostream* os) { *os << c.name; }

class LinkPlanted : public ::testing::TestWithParam<PlantedLink> {};

TEST_P(LinkPlanted, IsNeverWrittenThrough) {
  testsupport::TempDir dir;
  const std::string path = dir.file("photo.png");
  const std::string victim = dir.file("victim");
  const PlantedLink& c = GetParam();
  if (!c.dangling) testsupport::WriteFile(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), dir.file(c.name).c_str()), 0);

  for (int shade : {10, 200}) {
    ASSERT_TRUE(WritePicture(path, Picture(shade)));
    if (c.dangling) {
      EXPECT_FALSE(testsupport::FileExists(victim)) << "created through the link";
    } else {
      const std::string left = testsupport::ReadFile(victim);
      EXPECT_TRUE(left == "precious")
          << "written through the link: now " << left.size() << " bytes";
    }
    const cv::Mat back = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_EQ(back.size(), cv::Size(1280, 720));
    EXPECT_EQ(cv::norm(back, Picture(shade), cv::NORM_INF), 0);
  }
  std::vector<std::string> expected = {"photo.png"};
  if (std::string(c.name) != "photo.png") expected.push_back(c.name);
  if (!c.dangling) expected.push_back("victim");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.path()), expected);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the picture itself replaces a link at its name";
}

INSTANTIATE_TEST_SUITE_P(
    Names, LinkPlanted,
    ::testing::Values(PlantedLink{".photo.png.part", false}, PlantedLink{".photo.png.part", true},
                      PlantedLink{"photo.png.part", false}, PlantedLink{".photo.png.tmp", false},
                      PlantedLink{"photo.png.tmp", true}, PlantedLink{".photo.png~", false},
                      PlantedLink{"photo.png", false}, PlantedLink{"photo.png", true}),
    [](const ::testing::TestParamInfo<PlantedLink>& i) {
      std::string name = "Link";
      for (const unsigned char ch : std::string(i.param.name)) {
        name += std::isalnum(ch) ? static_cast<char>(ch) : '_';
      }
      return name + (i.param.dangling ? "_Dangling" : "_ToAFile");
    });

// The picture gets the permissions a file made by the process gets: 0644 less the umask.
TEST(WritePicture, ThePictureIsReadableAsTheUmaskAllows) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    testsupport::TempDir dir;
    const mode_t saved = umask(mask);
    const bool written = WritePicture(dir.file("photo.png"), Picture(10));
    umask(saved);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("photo.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  }
}

}  // namespace
