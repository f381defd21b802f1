/*
 * Checks that the identity names the running executable by the SHA-256 digest of /proc/self/exe,
 * prints as "dimcore", version and digest, and gives "unknown" for an unreadable program file.
 */
#include <gtest/gtest.h>

#include "core/Sha256.h"
#include "trade/SoftwareIdentity.h"

namespace {

TEST(SoftwareIdentity, TheRunningProgramsDigest) {
  const trade::SoftwareIdentity identity = trade::IdentifySoftware();
  EXPECT_FALSE(identity.version.empty());
  EXPECT_EQ(identity.sha256, core::Sha256OfFile("/proc/self/exe"));
  EXPECT_EQ(identity.sha256.size(), 64u);
  EXPECT_EQ(identity.Text(), "dimcore " + identity.version + " sha256:" + identity.sha256);
}

TEST(SoftwareIdentity, UnreadableProgramIsUnknown) {
  EXPECT_EQ(trade::IdentifySoftware("/nonexistent/dimcore").sha256, "unknown");
}

}  // namespace
