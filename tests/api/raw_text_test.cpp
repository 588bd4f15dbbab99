// cuif_sendText: a raw text goes into the action queue as it is and past the resend cache; every text it
// refuses leaves the queue as it was.
#include <gtest/gtest.h>

#include <string>

#include "api/running_system.h"
#include "api/worker.h"
#include "commands/registry.h"
#include "cuif/cuif.h"
#include "link/link.h"
#include "support/support.h"

namespace {

// The link, the worker poll, the command registry and the running flag outlive a single test, so
// they are reset before and after each one. The test without a link relies on this.
class RawText : public ::testing::Test {
 protected:
  void SetUp() override { forgetAll(); }
  void TearDown() override { forgetAll(); }
  void forgetAll() {
    cuif_exit();
    setWorkerPollForTesting(nullptr);
    CCommandRegistry::getInstance().resetForTesting();
    CRuntime::getInstance().running = false;
  }
  /// A running link whose worker does nothing, so the queue holds what was queued.
  CManikinLink& start() {
    // Set before cuif_init, so that no worker of the new link can take actions out of the queue
    // the tests inspect.
    setWorkerPollForTesting([](CManikinLink&) {});
    const std::string ini = testsupport::writeFile(testsupport::tempDir(), "defs.ini",
                                                   "[TARGET]\nname=Other\nvid=none\npid=none\ncmd_cnt=0\n[COMMANDS]\n");
    EXPECT_EQ(cuif_init(ini.c_str()), 1);
    CManikinLink* link = CRuntime::getInstance().link();
    // The lock is released on return, so queuedTexts can take it again on the link handed back.
    platform::CLockHolder hold(link->lock);
    link->actionQueue.clear();  // the connect action
    return *link;
  }
  static std::vector<std::string> queuedTexts(CManikinLink& link) {
    platform::CLockHolder hold(link.lock);
    std::vector<std::string> texts;
    for (const CAction& a : link.actionQueue) {
      EXPECT_EQ(a.code, ACT_SEND);
      texts.push_back(a.text);
    }
    return texts;
  }
};

TEST_F(RawText, WithoutALinkNothingIsQueued) { EXPECT_EQ(cuif_sendText("VER?#"), 0); }

TEST_F(RawText, EachRefusedTextLeavesTheQueueAsItWas) {
  // 60 letters and the '#' make 61 bytes, one more than the longest accepted text below (59 + 1 =
  // 60).
  const std::string sixtyOne = std::string(60, 'A') + "#";
  const struct {
    const char* what;
    const char* text;
  } refused[] = {
      {"NULL", nullptr},
      {"empty", ""},
      {"no closing '#'", "BP,120,80"},
      {"'#' not last", "BP,120,80#,"},
      {"a line break", "BP,120,80#\n"},
      {"a tab", "BP,\t120#"},
      {"a carriage return", "VER?\r#"},
      {"DEL", "VER?\x7f#"},
      {"a byte above ASCII", "BP,\xc3\xa9#"},
      {"61 bytes", sixtyOne.c_str()},
  };
  CManikinLink& link = start();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cuif_sendText(c.text), 0);
    // The link is shared by all cases and its queue starts empty, so a text wrongly queued would
    // also fail the cases after it.
    EXPECT_TRUE(queuedTexts(link).empty());
  }
}

TEST_F(RawText, AcceptedTextsAreQueuedAsTheyAreAndNotRememberedForResend) {
  const std::string sixty = std::string(59, 'A') + "#";
  // An inner '#' is allowed as long as the last byte is one; space and '~' are the two ends of
  // printable ASCII.
  const char* accepted[] = {"#", "BP,120,80#", "BP,120,80#VER?#", "V,3,60#", "M,7#", " ~!#", sixty.c_str()};
  CManikinLink& link = start();
  std::vector<std::string> expected;
  for (const char* text : accepted) {
    SCOPED_TRACE(text);
    EXPECT_EQ(cuif_sendText(text), 1);
    expected.push_back(text);
  }
  // Compares order as well as content. It comes before the hold below because queuedTexts takes
  // the same lock itself.
  EXPECT_EQ(queuedTexts(link), expected);
  platform::CLockHolder hold(link.lock);
  EXPECT_TRUE(link.resendCache.items().empty()) << "a raw text is never sent again by itself";
  link.requeueOnLinkUp();
  // Seven texts were waiting; after the requeue only SMD,7# is left, so none of them survives or
  // comes back.
  ASSERT_EQ(link.actionQueue.size(), 1u);
  EXPECT_EQ(link.actionQueue.front().text, "SMD,7#");
}

}  // namespace
