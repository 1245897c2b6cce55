// The waits that end only by giving up: a close the client never
// acknowledges, and a query the client does not answer while a device is
// open. Each takes some 30 to 40 seconds.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "E2eSupport.h"
#include "RegistrySandbox.h"
#include "TestLog.h"

namespace {

class GivingUp : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  TestLog log;  // before the host starts: it inherits where the driver logs
};

TEST_F(GivingUp, ACloseWithoutAcknowledgementEndsWithTheCloseCallback) {
  ScriptSession session("--fast --no-close-ack");
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run("open out 22050 16 1"), "result"));
  DWORD start = GetTickCount();
  std::string close = session.Run("close out", 90000);
  std::cout << "close without acknowledgement took " << GetTickCount() - start << " ms\n";
  EXPECT_EQ(0, Number(close, "result")) << close;
  EXPECT_EQ(1u, session.Callbacks("WOM_CLOSE").size());
  EXPECT_EQ(1u, Messages(session.client, "s->c", "REMOTE_CLOSE").size());
  EXPECT_TRUE(Messages(session.client, "c->s", "REMOTE_CLOSE").empty());
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
  EXPECT_EQ(1u, log.Count("Timeout when waiting for GetMsgEvent"));
  EXPECT_TRUE(log.Contains("Close is still pending -> shutdown thread")) << "the receiver thread gave the device up";
  EXPECT_EQ(0u, log.Count("Timeout when waiting for terminating of Thread"));
}

TEST_F(GivingUp, AQueryTheClientDoesNotAnswerReturnsTheOldValue) {
  // The second VOR-level query is answered only after 35 s.
  ScratchFile scenario("late.json");
  ASSERT_TRUE(scenario.Write(std::string(R"({"faults": [{"action": "delay", "ms": 35000,
    "message": "REMOTEWIDM_GETVORLEVEL", "after_messages": 2, "of": "REMOTEWIDM_GETVORLEVEL"}]})")));
  ScriptSession session("--fast --vor-level 12 --scenario " + scenario.Unix());
  ASSERT_TRUE(session.Started());
  session.Run("load");
  EXPECT_EQ(12, Number(session.Run("get vorlevel"), "value"));
  ASSERT_EQ(0, Number(session.Run("open in 22050 16 1"), "result"));
  EXPECT_EQ(0, Number(session.Run("set vorlevel 40"), "result"));
  DWORD start = GetTickCount();
  std::string late = session.Run("get vorlevel", 60000);
  std::cout << "unanswered query took " << GetTickCount() - start << " ms\n";
  EXPECT_EQ(0, Number(late, "result")) << late;
  EXPECT_EQ(12, Number(late, "value")) << "the value stored before: " << late;
  // The late answer still arrives and is taken by the receiver thread.
  ASSERT_TRUE(session.client.WaitForTranscript({"\"c->s\"", "REMOTEWIDM_GETVORLEVEL", "\"dwValue\":40"}, 20000));
  EXPECT_EQ(0, Number(session.Run("close in", 60000), "result"));
  EXPECT_EQ(1u, session.Callbacks("WIM_CLOSE").size());
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
  // The host has ended, so its log is complete.
  EXPECT_EQ(1u, log.Count("Timeout when waiting for GetMsgEvent"));
}

}  // namespace
